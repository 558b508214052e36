/*
 * Ties one network pane to the shared tool's session for the shown device. Showing the panel takes
 * the pane's attachment and opens the session; hiding or destroying it, or the pane losing its
 * engagement, closes the session if this panel holds the attachment. Changes of target, engagement
 * or sessions all end in refresh(), which swaps the body between an empty state, nothing and the
 * session's content. While content is up, the session's rows are also passed to the pane state as
 * counts, under the same attachment rule.
 */
#include "App/Panels/Network/Views/NetworkPanel.h"

#include "App/Kit/ToolButton.h"
#include "App/Panels/Network/NetworkSession.h"
#include "App/Panels/Network/NetworkTool.h"
#include "App/Panels/Network/Views/NetworkContent.h"
#include "App/Panes/NetworkPaneState.h"
#include "App/Panes/Views/HudViews.h"

#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

namespace obrisk {

// engaged_ is read from the member engagement_, since the parameter has been moved from by then;
// engagement_ must stay declared before engaged_.
NetworkPanel::NetworkPanel(std::shared_ptr<NetworkTool> tool, Target target, NetworkPaneState& state,
                           PaneEngagement engagement, SkarvoLinks links, QWidget* parent)
    : QWidget(parent), tool_(std::move(tool)), source_(std::move(target)), state_(state),
      engagement_(std::move(engagement)), links_(std::move(links)), owner_(UUID::random()),
      engaged_(engagement_.engaged()) {
    setObjectName(QStringLiteral("networkPanel"));
    body_ = new QWidget();
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    studio_ = new ToolButton({.title = "Open in Skarvo Studio", .symbol = "arrow.up.forward.app"}, [this] {
        if (links_.openStudio) {
            links_.openStudio();
        }
    });
    box_ = new HudBox({studio_}, body_, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box_);
    outer->addStretch(1);

    watches_.push_back(tool_->sessions.observe([this](const auto&) { refresh(); }));
    watches_.push_back(engagement_.observe([this] { engagementChanged(); }));
    if (source_.watch) {
        for (Subscription& watch : source_.watch([this] { targetChanged(); })) {
            watches_.push_back(std::move(watch));
        }
    }
    // The id is noted without opening anything: the panel does not hold the attachment yet, and
    // showEvent does the first opening.
    const std::optional<NetworkTarget> now = this->target();
    targetID_ = now ? std::optional(now->id) : std::nullopt;
    refresh();
}

NetworkPanel::~NetworkPanel() {
    // The watches go first, so that a change set off by the close below cannot call back into a
    // panel that is being destroyed.
    watches_.clear();
    rowsWatch_.reset();
    stateWatch_.reset();
    // Going away is disappearing too: a panel deleted while on screen gets no hide event.
    if (state_.attachment.detach(owner_)) {
        tool_->close();
    }
}

std::optional<NetworkTarget> NetworkPanel::target() const {
    if (!engagement_.engaged() || !source_.current) {
        return std::nullopt;
    }
    return source_.current();
}

bool NetworkPanel::offersStudio() const {
    // isVisibleTo asks whether the row would show if the panel did, so the answer holds while the
    // panel itself is hidden.
    return box_->accessoryRow()->isVisibleTo(this);
}

void NetworkPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a window is minimised or restored;
    // they neither take nor give up the session.
    if (event->spontaneous()) {
        return;
    }
    // The panel that appeared last drives the pane.
    state_.attachment.owner = owner_;
    // Comes after the owner is set, because openShown() does nothing for a panel without the
    // attachment.
    openShown();
    refresh();
}

void NetworkPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) {
        return;
    }
    // Only the holder lets the session go; a panel that lost the pane to another stops nothing.
    if (state_.attachment.detach(owner_)) {
        tool_->close();
    }
}

void NetworkPanel::targetChanged() {
    std::optional<NetworkTarget> now = target();
    std::optional<std::string> id = now ? std::optional(now->id) : std::nullopt;
    // Comparing ids means that news about the same device refreshes the view without opening its
    // session again.
    if (id != targetID_) {
        targetID_ = std::move(id);
        openShown();
    }
    refresh();
}

void NetworkPanel::engagementChanged() {
    const bool engaged = engagement_.engaged();
    if (engaged != engaged_) {
        engaged_ = engaged;
        // Released on the change from engaged to not engaged. targetChanged() then sees the id go
        // from "A" to none, and on the next engagement from none to "A", which opens the session
        // again.
        if (!engaged) {
            release();
        }
    }
    // The target follows the engagement: a pane engaged again serves its device again.
    targetChanged();
}

void NetworkPanel::openShown() {
    std::optional<NetworkTarget> now = target();
    if (!engagement_.engaged() || !state_.attachment.contains(owner_) || !now) {
        return;
    }
    tool_->open(*now);
    refresh();
    count();
}

void NetworkPanel::release() {
    // The attachment is checked but kept, so the panel can open again when the pane is engaged,
    // without a new show event.
    if (state_.attachment.contains(owner_)) {
        tool_->close();
    }
}

void NetworkPanel::showStudio() {
    box_->accessoryRow()->setVisible(links_.studioInstalled && links_.studioInstalled());
}

void NetworkPanel::refresh() {
    showStudio();
    std::optional<NetworkTarget> now = target();
    std::shared_ptr<NetworkSession> session = now ? tool_->session(now->id) : nullptr;
    const bool wantsEmpty = !now;
    // Nothing is rebuilt when the session is the same and the right view stands. On the first call
    // without a target both sessions are null, but empty_ is missing, so the empty state still
    // gets built.
    if (session == shown_ && (empty_ != nullptr) == wantsEmpty && (content_ != nullptr || !session)) {
        return;
    }
    shown_ = session;
    rowsWatch_.reset();
    stateWatch_.reset();
    for (QWidget* old : {static_cast<QWidget*>(empty_), static_cast<QWidget*>(content_)}) {
        if (old != nullptr) {
            // Hidden at once so that old and new views never show together, and deleted later
            // because this call may have started inside the old view.
            old->hide();
            old->deleteLater();
        }
    }
    empty_ = nullptr;
    content_ = nullptr;
    if (wantsEmpty) {
        empty_ =
            new HudEmpty(QStringLiteral("network"), QStringLiteral("Connect a device to see its traffic."),
                         std::nullopt, std::nullopt, body_);
        body_->layout()->addWidget(empty_);
        return;
    }
    if (!session) {
        // Until the job above has opened the device's session, the box stays empty.
        return;
    }
    content_ = new NetworkContent(session, links_, body_);
    body_->layout()->addWidget(content_);
    rowsWatch_ = session->rows.observe([this](const std::vector<NetworkRow>& rows) { count(rows); });
    stateWatch_ = session->state.observe([this](const NetworkSession::State&) { showStudio(); });
    count();
}

void NetworkPanel::count() {
    if (shown_ && state_.attachment.contains(owner_)) {
        // share() keeps this list alive for the whole call, even if the session replaces its rows
        // meanwhile.
        count(*shown_->rows.share());
    }
}

void NetworkPanel::count(const std::vector<NetworkRow>& rows) {
    // Checked here as well, since the rows watch calls this overload directly.
    if (!shown_ || !state_.attachment.contains(owner_)) {
        return;
    }
    std::vector<NetworkPaneRow> counted;
    counted.reserve(rows.size());
    for (const NetworkRow& row : rows) {
        counted.push_back({row.id, row.failed});
    }
    state_.update(counted, shown_->target().id);
}

} // namespace obrisk
