#include "App/Panels/Network/Views/NetworkRowsList.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Network/NetworkSession.h"
#include "App/Panels/Network/Views/NetworkRowView.h"
#include "App/Panes/Views/HudViews.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace obrisk {

NetworkRowsList::NetworkRowsList(std::shared_ptr<NetworkSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    scroll_ = bareScrollArea(this);
    scroll_->setWidgetResizable(false);
    content_ = new QWidget();
    scroll_->setWidget(content_);
    column->addWidget(scroll_, 1);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });

    pill_ = new PaneButton(QString(), PaneButton::Kind::primary, this);
    connect(pill_, &QAbstractButton::clicked, this, [this] { scrollToTop(); });
    pillMotion_ = new WidgetMotion(pill_, StageMotion::quick, StageMotion::fromTop(12), this);
    pillMotion_->onLook = [this](const StageMotion::Look&) { place(); };
    pill_->hide();

    toTop_ = new MotionValue(StageMotion::gentle, 0, this);
    toTop_->onChange = [this](double offset) {
        scroll_->verticalScrollBar()->setValue(static_cast<int>(std::lround(offset)));
    };

    // The rows as the change hands them over: one copy of a list that may hold thousands.
    watches_.push_back(
        session_->rows.observe([this](const std::vector<NetworkRow>& rows) { rowsChanged(rows); }));
    watches_.push_back(session_->unseen.observe([this](const auto&) { showUnseen(); }));
    rowsChanged(session_->rows.get());
    showUnseen();
}

NetworkRowsList::Window NetworkRowsList::window(std::size_t firstVisible, double viewport, double rowHeight,
                                                std::size_t count) {
    const std::size_t start = firstVisible > 4 ? firstVisible - 4 : 0;
    const auto inView = static_cast<std::size_t>(std::max(std::floor(viewport / rowHeight), 0.0));
    const std::size_t end = std::min(count, firstVisible + inView + 5);
    if (start >= end) {
        return {};
    }
    return {start, end};
}

std::size_t NetworkRowsList::firstVisibleAt(double offset, double rowHeight) {
    return static_cast<std::size_t>(std::floor(std::max(offset, 0.0) / rowHeight));
}

bool NetworkRowsList::showsPill() const {
    return pillMotion_->shown();
}

std::vector<NetworkRowView*> NetworkRowsList::builtRows() const {
    std::vector<NetworkRowView*> rows;
    for (const auto& [id, row] : built_) {
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](NetworkRowView* a, NetworkRowView* b) { return a->y() < b->y(); });
    return rows;
}

void NetworkRowsList::scrollToTop() {
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (bar->value() == 0) {
        return;
    }
    if (MotionValue::playsIn(this)) {
        toTop_->jump(bar->value());
        toTop_->setTarget(0);
    } else {
        bar->setValue(0);
    }
}

void NetworkRowsList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrolled();
}

void NetworkRowsList::rowsChanged(const std::vector<NetworkRow>& rows) {
    rows_ = rows;
    content_->setFixedSize(scroll_->viewport()->width(), static_cast<int>(rows_.size()) * rowHeight);
    // Every built row shows its request again: a row's status and duration arrive after it is listed.
    for (auto& [id, row] : built_) {
        spare_.push_back(row);
        row->hide();
    }
    built_.clear();
    window_ = {};
    place();
}

void NetworkRowsList::scrolled() {
    const double offset = scroll_->verticalScrollBar()->value();
    const std::size_t first = firstVisibleAt(offset, rowHeight);
    const double viewport = scroll_->viewport()->height();
    firstVisible_ = first;
    viewport_ = viewport;
    const bool top = atTop(offset);
    if (top != atTop_) {
        atTop_ = top;
        session_->isFollowing.set(top);
    }
    if (content_->width() != scroll_->viewport()->width()) {
        content_->setFixedWidth(scroll_->viewport()->width());
    }
    place();
}

void NetworkRowsList::place() {
    const Window next = window(firstVisible_, viewport_, rowHeight, rows_.size());
    std::map<std::string, NetworkRowView*> kept;
    for (std::size_t i = next.start; i < next.end; ++i) {
        const NetworkRow& row = rows_[i];
        NetworkRowView* view = nullptr;
        if (auto found = built_.find(row.id); found != built_.end()) {
            view = found->second;
            built_.erase(found);
        } else if (!spare_.empty()) {
            view = spare_.back();
            spare_.pop_back();
        } else {
            view = new NetworkRowView(content_);
        }
        view->setRow(row);
        view->onClick = [session = session_, id = row.id] { session->select(id); };
        view->setGeometry(6, static_cast<int>(i) * rowHeight, std::max(content_->width() - 12, 0), rowHeight);
        view->show();
        kept.emplace(row.id, view);
    }
    for (auto& [id, row] : built_) {
        row->hide();
        row->setHovering(false);
        spare_.push_back(row);
    }
    built_ = std::move(kept);
    window_ = next;

    const QSize hint = pill_->sizeHint();
    const StageMotion::Look look = pillMotion_->look();
    pill_->setGeometry((width() - hint.width()) / 2, 4 + static_cast<int>(std::lround(look.offset)),
                       hint.width(), hint.height());
    pill_->raise();
}

void NetworkRowsList::showUnseen() {
    const std::int64_t unseen = session_->unseen.get();
    if (unseen >= 1) {
        pill_->setText(QStringLiteral("%1 new").arg(static_cast<qlonglong>(unseen)));
    }
    if ((unseen >= 1) != pillMotion_->shown()) {
        pillMotion_->setShown(unseen >= 1);
    }
    place();
}

} // namespace obrisk
