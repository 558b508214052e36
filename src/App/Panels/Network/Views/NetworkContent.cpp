#include "App/Panels/Network/Views/NetworkContent.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Network/NetworkSession.h"
#include "App/Panels/Network/Views/NetworkDetail.h"
#include "App/Panels/Network/Views/NetworkFilterBar.h"
#include "App/Panels/Network/Views/NetworkRowsList.h"
#include "App/Panels/Network/Views/NetworkStateView.h"

#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace obrisk {

NetworkContent::NetworkContent(std::shared_ptr<NetworkSession> session, SkarvoLinks links, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), links_(std::move(links)),
      rowsEmpty_(session_->rows.share()->empty()) {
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
    return showsTraffic(session, session.rows.share()->empty());
}

bool NetworkContent::showsTraffic(const NetworkSession& session, bool rowsEmpty) {
    const NetworkFilter filter = session.filter.get();
    return session.state.get().kind == NetworkSession::State::Kind::live || !rowsEmpty ||
           !filter.query.empty() || filter.failuresOnly;
}

bool NetworkContent::trafficShown() const {
    return filterMotion_ != nullptr && filterMotion_->shown();
}

void NetworkContent::refresh() {
    if (session_->selected.get()) {
        showDetail();
    } else {
        showList();
    }
}

void NetworkContent::showList() {
    const bool back = detail_ != nullptr;
    if (detail_ != nullptr) {
        // The Back button that got here is still inside its click.
        leave(detail_, width());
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
        // The filter and the rows come and go with the session's state, on the gentle spring.
        filterMotion_ = new WidgetMotion(filter_, StageMotion::gentle, StageMotion::fade, filter_);
        rowsMotion_ = new WidgetMotion(rows_, StageMotion::gentle, StageMotion::fade, rows_);
        column_->addWidget(list_, 0, Qt::AlignTop);
        fitTraffic();
        enter(list_, back ? -width() : 0);
        return;
    }
    fitTraffic();
}

void NetworkContent::enter(QWidget* widget, double from) {
    auto* motion =
        new WidgetMotion(widget, StageMotion::gentle, StageMotion::Transition{.moveFrom = from}, widget);
    // Laid out in the column, the widget is moved along x by the look's offset while it comes in.
    motion->onLook = [widget](const StageMotion::Look& look) {
        widget->move(static_cast<int>(std::lround(look.offset)), widget->y());
    };
    widget->hide();
    motion->setShown(true);
    // Placed by the column first, so that the first frame already stands where the slide begins.
    column_->activate();
    widget->move(static_cast<int>(std::lround(motion->look().offset)), widget->y());
}

void NetworkContent::leave(QWidget* widget, double toward) {
    if (FadingPicture* gone = fadeOutPicture(widget, this, StageMotion::gentle,
                                             QPoint(static_cast<int>(std::lround(toward)), 0))) {
        gone->keepsOnTop = true;
    }
}

void NetworkContent::fitTraffic() {
    const bool traffic = showsTraffic(*session_, rowsEmpty_);
    if (filterMotion_->shown() != traffic) {
        filterMotion_->setShown(traffic);
        rowsMotion_->setShown(traffic);
    }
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
    const bool sameRequest = detail_ != nullptr && detailID_ == record->id;
    const bool copied = sameRequest && detail_->copied();
    if (detail_ != nullptr) {
        if (!sameRequest) {
            leave(detail_, width());
        }
        detail_->hide();
        detail_->deleteLater();
    }
    if (list_ != nullptr) {
        // Going back builds the list afresh, scrolled to the top.
        leave(list_, -width());
        list_->hide();
        list_->deleteLater();
        list_ = nullptr;
        state_ = nullptr;
        filter_ = nullptr;
        rows_ = nullptr;
        filterMotion_ = rowsMotion_ = nullptr;
    }
    detail_ = new NetworkDetail(
        *record, [session = session_] { session->select(std::nullopt); }, this);
    if (copied) {
        detail_->markCopied();
    }
    detailID_ = record->id;
    detail_->setFixedHeight(hostedHeight);
    column_->addWidget(detail_, 0, Qt::AlignTop);
    if (sameRequest) {
        return; // the same request brought up to date stays where it is
    }
    enter(detail_, width());
}

} // namespace obrisk
