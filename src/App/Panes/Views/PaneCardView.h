#pragma once

// One group's card beside the device picture: a 36-point header (the group's symbol and title,
// its summary while collapsed, collapse and close buttons, a menu to widen, narrow, minimize or pin
// it) over a tab row (two or more eligible tabs) and the current tab's panel. The header is the
// grip by which the card is dragged to another place or column; the outer edge carries the
// column's resize grip. Everything is read from the pane store and changed through it.
//
// Main thread only.

#include "App/Panes/PairFollow.h"
#include "App/Panes/PaneStore.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/PaneGroupContent.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QScrollArea;
class QHBoxLayout;

namespace obrisk {

class MotionValue;
class PaneSegments;
class PaneTabBar;
class ToolButton;
class WidgetMotion;

// The follow switch of an iOS and Android pair: one button per member, the one on the stage active.
struct PanePairSwitch {
    std::function<std::vector<shell::PairFollow>()> buttons;
    std::function<void(const std::string& id)> follow;
};

class PaneCardView : public QWidget {
public:
    using Content = PaneGroupContent::Content;

    PaneCardView(PaneStore& store, PaneGroup group, Content content, PaneSummary::Source summaries,
                 QWidget* parent);

    PaneGroup group() const { return group_; }
    // Brings the header, tabs and content to the store's state; side and collapsed as hosted now.
    void refresh(const PaneLayoutEntry& entry);
    // Reads the collapsed header's one-line summary again, when its source changed with the card
    // as it is (the logs' count, the build, the network counts).
    void refreshSummary();
    // How tall the content (with the tab row) wants to be.
    double contentHeight() const;
    QWidget* header() const { return header_; }
    QWidget* resizeGrip() const { return grip_; }
    // The opacity of the resize grip's capsule now (0 at rest, 0.32 under the pointer, 0.5 dragging).
    double resizeGripAlpha() const;
    // A resize drag of its grip runs: the column follows the pointer without motion.
    bool isResizing() const;
    // The menu the header offers now, for the person and for tests.
    QMenu* headerMenu();
    // The pair switch the header offers while the group follows a pair member and is expanded.
    void setPairSwitch(const PanePairSwitch* pair);
    void refreshPairSwitch();
    const std::vector<ToolButton*>& pairButtons() const { return follow_; }
    // The tab track (none while the group has fewer than two eligible tabs).
    PaneSegments* tabBar() const;
    PaneGroupContent* groupContent() const { return groupContent_; }
    // The collapse chevron's turn now, in degrees (0 expanded, -90 collapsed).
    double chevronAngle() const;
    // The separator under the header now: 1 expanded, 0 collapsed.
    double separatorOpacity() const;
    // The opacity of the tabs and panel now: 0 only while collapsed under reduced motion.
    double contentOpacity() const;
    // The one-line summary the header shows while collapsed (hidden otherwise).
    QLabel* summaryLabel() const { return summary_; }
    // The panel shown now (none: the plain empty state of a panel that has no view yet).
    QWidget* panelWidget() const;

    // Told with points in the host's coordinates while the header is dragged.
    std::function<QPoint(QPoint global)> toHost;
    // Told when the content wants another height by itself (a held height ended, the panel grew).
    std::function<void()> onContentHeightChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutPieces();

    PaneStore& store_;
    PaneGroup group_;
    Content content_;
    PaneSummary::Source summaries_;
    PaneLayoutEntry entry_;
    QWidget* header_ = nullptr;
    QWidget* icon_ = nullptr; // the symbol and title
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    const PanePairSwitch* pair_ = nullptr;
    // The follow buttons' row, one element for screen readers: "Device to follow".
    QWidget* followRow_ = nullptr;
    std::vector<ToolButton*> follow_;
    ToolButton* collapse_ = nullptr;
    ToolButton* close_ = nullptr;
    // Under the header: the tabs and the panel. Once the card has closed to its header it is put
    // away, so what it holds is neither clicked nor read out.
    QWidget* body_ = nullptr;
    PaneTabBar* tabBar_ = nullptr;
    MotionValue* chevron_ = nullptr; // 0: pointing down, 1: turned -90 degrees (collapsed)
    MotionValue* separator_ = nullptr; // the separator's opacity
    MotionValue* contentFade_ = nullptr; // the tabs' and panel's opacity
    WidgetMotion* summaryMotion_ = nullptr;
    PaneGroupContent* groupContent_ = nullptr;
    // Holds the content under the tabs: a panel taller than the room the column leaves the card
    // keeps its rows' heights and scrolls, instead of being pressed into the card.
    QScrollArea* contentScroll_ = nullptr;
    QWidget* grip_ = nullptr;
    QMenu* menu_ = nullptr;
    std::optional<QPoint> pressAt_; // where a press on the header began (global)
    // Whether the card showed collapsed before the event being handled now took effect. A press is
    // handed to the store before any view sees it: it engages the card, and fitting may open or
    // close it before the collapse button hears of the press. The button acts on what the person
    // saw when they pressed (pressedCollapsed_), not on what that press has made of the card.
    std::optional<bool> seenCollapsed_;
    std::optional<bool> pressedCollapsed_;
    bool dragging_ = false;
};

} // namespace obrisk
