/*
 * Shows the session's requests in a scrolling list that builds views for just the rows in and near
 * the viewport. New rows arrive through rowsChanged(), and scrolling or resizing through
 * scrolled(); both end in place(), which matches views to the current window of rows and reuses
 * those that fall outside it. Reaching or leaving the top is reported to the session as following
 * or not. The session's unseen count drives a pill that scrolls back to the top. Small changes to
 * the list are animated, by fading in new rows and fading out pictures of those that went.
 */
#include "App/Panels/Network/Views/NetworkRowsList.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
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
    // The content is sized by hand to the height of the full list, so the scroll bar covers rows
    // that have no view.
    scroll_->setWidgetResizable(false);
    content_ = new QWidget();
    setSeeThroughContent(*scroll_, content_);
    column->addWidget(scroll_, 1);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });

    pill_ = new PaneButton(QString(), PaneButton::Kind::primary, this);
    connect(pill_, &QAbstractButton::clicked, this, [this] { scrollToTop(); });
    pillMotion_ = new WidgetMotion(pill_, StageMotion::quick, StageMotion::fromTop(12), this);
    // Each step of the pill's motion runs place(), which is where the pill gets its position.
    pillMotion_->onLook = [this](const StageMotion::Look&) { place(); };
    pill_->hide();

    toTop_ = new MotionValue(StageMotion::gentle, 0, this);
    toTop_->onChange = [this](double offset) {
        scroll_->verticalScrollBar()->setValue(static_cast<int>(std::lround(offset)));
    };

    watches_.push_back(session_->rows.observe([this](const std::vector<NetworkRow>&) { rowsChanged(); }));
    watches_.push_back(session_->unseen.observe([this](const auto&) { showUnseen(); }));
    rowsChanged();
    showUnseen();
}

NetworkRowsList::Window NetworkRowsList::window(std::size_t firstVisible, double viewport, double rowHeight,
                                                std::size_t count) {
    // The window reaches four rows above the first visible one and a few below the last. With
    // first 10, a viewport of 400, rows of 40 and 100 requests, it is 6 up to but not including
    // 25. The test on firstVisible keeps the unsigned subtraction from wrapping near the top.
    const std::size_t start = firstVisible > 4 ? firstVisible - 4 : 0;
    const auto inView = static_cast<std::size_t>(std::max(std::floor(viewport / rowHeight), 0.0));
    const std::size_t end = std::min(count, firstVisible + inView + 5);
    // A first row left over from a longer list can lie past the end: first 50 with 3 requests
    // gives 46 and 3, hence an empty window.
    if (start >= end) {
        return {};
    }
    return {start, end};
}

std::size_t NetworkRowsList::firstVisibleAt(double offset, double rowHeight) {
    // An offset of 95 with rows of 40 gives row 2; a negative offset counts as 0, since a negative
    // value must not be cast to unsigned.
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
    // built_ is ordered by request id, so the rows are sorted by position to come out from top to
    // bottom.
    std::sort(rows.begin(), rows.end(), [](NetworkRowView* a, NetworkRowView* b) { return a->y() < b->y(); });
    return rows;
}

void NetworkRowsList::scrollToTop() {
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (bar->value() == 0) {
        return;
    }
    if (MotionValue::playsIn(this) && !ReducedMotion::isOn()) {
        // The motion first takes the current offset, so that it starts from where the list stands;
        // each step moves the scroll bar and so runs scrolled().
        toTop_->jump(bar->value());
        toTop_->setTarget(0);
    } else {
        bar->setValue(0);
    }
}

void NetworkRowsList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new size changes the viewport, which scrolled() reads again before placing the rows.
    scrolled();
}

namespace {

// Whether `rows` holds a request of this id within `reach` of `index`: the rows are newest first, so
// a request that stayed moved by no more than the few that eased in (or went) around it.
bool heldNear(const std::vector<NetworkRow>& rows, const std::string& id, std::size_t index,
              std::size_t reach) {
    // Stops at 0 when the index is smaller than the reach; the unsigned subtraction would
    // otherwise wrap.
    const std::size_t from = index > reach ? index - reach : 0;
    const std::size_t to = std::min(rows.size(), index + reach + 1);
    for (std::size_t i = from; i < to; ++i) {
        if (rows[i].id == id) {
            return true;
        }
    }
    return false;
}

} // namespace

void NetworkRowsList::rowsChanged() {
    std::shared_ptr<const std::vector<NetworkRow>> shared = session_->rows.share();
    const std::vector<NetworkRow>& rows = *shared;
    // As the session shows them: a few new requests ease in, a larger jump is made at once.
    const bool eases = listed_ && rows.size() <= rows_->size() + NetworkSession::animatedRowGrowth &&
                       MotionValue::playsIn(this);
    // Set after eases was worked out, so the first list ever shown appears without animation.
    listed_ = true;
    constexpr std::size_t reach = 2 * NetworkSession::animatedRowGrowth;
    if (eases) {
        for (auto& [id, row] : built_) {
            // The view's position gives the request's index in the old list, which is where the
            // search in the new list starts.
            const auto index = static_cast<std::size_t>(row->y() / rowHeight);
            if (!row->isVisible() || heldNear(rows, id, index, reach)) {
                continue;
            }
            // The request went: a picture of its row fades where it stood (with the gentler spring of
            // a cleared list when nothing is left).
            row->settle();
            // The picture is taken before the views are hidden and given to other requests below.
            auto* gone = new FadingPicture(
                row->grab(), row->geometry(), rows.empty() ? StageMotion::gentle : StageMotion::quick,
                [](double in) { return StageMotion::Look{.opacity = in}; }, motionClock_, content_);
            gone->show();
        }
    }
    // The old list is kept until the end of the method, because the fade-in test compares against
    // it.
    const std::shared_ptr<const std::vector<NetworkRow>> before = std::exchange(rows_, std::move(shared));
    // Done after rows_ is replaced: a shorter content can move the scroll bar, which runs
    // scrolled() and place() from within this call, and they must see the new list.
    content_->setFixedSize(scroll_->viewport()->width(), static_cast<int>(rows_->size()) * rowHeight);
    // Every built row shows its request again: a row's status and duration arrive after it is listed.
    for (auto& [id, row] : built_) {
        spare_.push_back(row);
        row->hide();
    }
    built_.clear();
    window_ = {};
    if (!eases) {
        place();
        return;
    }
    place([&](const NetworkRow& row) {
        // The index comes from the row's address, so place() has to pass a reference into rows_
        // itself, not a copy.
        const auto at = static_cast<std::size_t>(&row - rows_->data());
        return !heldNear(*before, row.id, at, reach);
    });
}

void NetworkRowsList::scrolled() {
    const double offset = scroll_->verticalScrollBar()->value();
    const std::size_t first = firstVisibleAt(offset, rowHeight);
    const double viewport = scroll_->viewport()->height();
    // Stored before isFollowing is set, so that a reaction leading back into place() works with
    // the current position.
    firstVisible_ = first;
    viewport_ = viewport;
    const bool top = atTop(offset);
    if (top != atTop_) {
        atTop_ = top;
        session_->isFollowing.set(top);
    }
    // Corrected before place(), which takes the width of the rows from the content.
    if (content_->width() != scroll_->viewport()->width()) {
        content_->setFixedWidth(scroll_->viewport()->width());
    }
    place();
}

void NetworkRowsList::place(const std::function<bool(const NetworkRow&)>& entering) {
    const Window next = window(firstVisible_, viewport_, rowHeight, rows_->size());
    std::map<std::string, NetworkRowView*> kept;
    for (std::size_t i = next.start; i < next.end; ++i) {
        const NetworkRow& row = (*rows_)[i];
        NetworkRowView* view = nullptr;
        // A view already showing this request stays with it. It is taken out of built_, so what
        // remains there after the loop has left the window. Otherwise a spare view is used, and a
        // new one is made when none is left.
        const auto found = built_.find(row.id);
        const bool same = found != built_.end();
        if (same) {
            view = found->second;
            built_.erase(found);
        } else if (!spare_.empty()) {
            view = spare_.back();
            spare_.pop_back();
        } else {
            view = new NetworkRowView(content_);
        }
        view->setRow(row);
        // The handler holds the session and a copy of the id, not a reference to the row, since
        // the list may be replaced before the click.
        view->onClick = [session = session_, id = row.id] { session->select(id); };
        // Six pixels stay free on each side: at a content width of 300 the row is 288 wide, and
        // with rows of 40 the one at index 3 starts at 120.
        view->setGeometry(6, static_cast<int>(i) * rowHeight, std::max(content_->width() - 12, 0), rowHeight);
        view->show();
        if (entering && entering(row)) {
            view->fadeIn(motionClock_);
        } else if (!same) {
            view->settle(); // a fade belongs to the request it began for
        }
        kept.emplace(row.id, view);
    }
    for (auto& [id, row] : built_) {
        row->hide();
        // The hover state is cleared so that the view does not come back lit for another request.
        row->setHovering(false);
        spare_.push_back(row);
    }
    built_ = std::move(kept);
    window_ = next;

    const QSize hint = pill_->sizeHint();
    const StageMotion::Look look = pillMotion_->look();
    // Centred by its current text width and shifted by the motion's offset, then raised so that it
    // stays above the list.
    pill_->setGeometry((width() - hint.width()) / 2, 4 + static_cast<int>(std::lround(look.offset)),
                       hint.width(), hint.height());
    pill_->raise();
}

void NetworkRowsList::showUnseen() {
    const std::int64_t unseen = session_->unseen.get();
    // At zero the text is left as it was, so a pill on its way out still reads its last count,
    // such as "3 new".
    if (unseen >= 1) {
        pill_->setText(QStringLiteral("%1 new").arg(static_cast<qlonglong>(unseen)));
    }
    if ((unseen >= 1) != pillMotion_->shown()) {
        pillMotion_->setShown(unseen >= 1);
    }
    // A new text can change the pill's width, so it has to be centred again.
    place();
}

} // namespace obrisk
