#include "App/Panels/Network/Views/NetworkContent.h"

#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Network/NetworkSession.h"
#include "App/Panels/Network/Views/NetworkDetail.h"
#include "App/Panels/Network/Views/NetworkFilterBar.h"
#include "App/Panels/Network/Views/NetworkRowsList.h"
#include "App/Panels/Network/Views/NetworkStateView.h"

#include <QVBoxLayout>

#include <utility>

namespace obrisk {

NetworkContent::NetworkContent(std::shared_ptr<NetworkSession> session, SkarvoLinks links, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), links_(std::move(links)),
      rowsEmpty_(session_->rows.get().empty()) {
    setObjectName(QStringLiteral("networkContent"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(session_->selected.observe(changed));
    watches_.push_back(session_->state.observe(changed));
    watches_.push_back(session_->rows.observe([this](const std::vector<NetworkRow>& rows) {
        // Only whether there are rows matters here; the list takes them itself.
        if (rows.empty() != rowsEmpty_) {
            rowsEmpty_ = rows.empty();
            refresh();
        }
    }));
    watches_.push_back(session_->filter.observe(changed));
    refresh();
}

bool NetworkContent::showsTraffic(const NetworkSession& session) {
    return showsTraffic(session, session.rows.get().empty());
}

bool NetworkContent::showsTraffic(const NetworkSession& session, bool rowsEmpty) {
    const NetworkFilter filter = session.filter.get();
    return session.state.get().kind == NetworkSession::State::Kind::live || !rowsEmpty ||
           !filter.query.empty() || filter.failuresOnly;
}

bool NetworkContent::trafficShown() const {
    return filter_ != nullptr && filter_->isVisibleTo(this);
}

void NetworkContent::refresh() {
    if (session_->selected.get()) {
        showDetail();
    } else {
        showList();
    }
}

void NetworkContent::showList() {
    if (detail_ != nullptr) {
        // The Back button that got here is still inside its click.
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
        detailID_.reset();
    }
    if (list_ == nullptr) {
        list_ = new QWidget(this);
        auto* column = new QVBoxLayout(list_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        state_ = new NetworkStateView(session_, links_, list_);
        filter_ = new NetworkFilterBar(session_, list_);
        rows_ = new NetworkRowsList(session_, list_);
        column->addWidget(state_);
        column->addWidget(filter_);
        column->addWidget(rows_, 1);
        column_->addWidget(list_, 0, Qt::AlignTop);
        auto* motion = new WidgetMotion(list_, StageMotion::gentle, StageMotion::fade, list_);
        list_->hide();
        motion->setShown(true);
    }
    fitTraffic();
}

void NetworkContent::fitTraffic() {
    const bool traffic = showsTraffic(*session_, rowsEmpty_);
    filter_->setVisible(traffic);
    rows_->setVisible(traffic);
    if (traffic) {
        list_->setFixedHeight(hostedHeight);
    } else {
        list_->setMinimumHeight(0);
        list_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

void NetworkContent::showDetail() {
    const std::optional<NetworkRecord> record = session_->selected.get();
    if (detail_ != nullptr && detailID_ == record->id && detail_->record() == *record) {
        return;
    }
    // The same request, brought up to date, keeps what the person did in its detail.
    const bool copied = detail_ != nullptr && detailID_ == record->id && detail_->copied();
    if (detail_ != nullptr) {
        detail_->hide();
        detail_->deleteLater();
    }
    if (list_ != nullptr) {
        // Going back builds the list afresh, scrolled to the top.
        list_->hide();
        list_->deleteLater();
        list_ = nullptr;
        state_ = nullptr;
        filter_ = nullptr;
        rows_ = nullptr;
    }
    detail_ = new NetworkDetail(
        *record, [session = session_] { session->select(std::nullopt); }, this);
    if (copied) {
        detail_->markCopied();
    }
    detailID_ = record->id;
    detail_->setFixedHeight(hostedHeight);
    column_->addWidget(detail_, 0, Qt::AlignTop);
    auto* motion = new WidgetMotion(detail_, StageMotion::gentle, StageMotion::fade, detail_);
    detail_->hide();
    motion->setShown(true);
}

} // namespace obrisk
