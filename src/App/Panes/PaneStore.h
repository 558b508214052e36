#pragma once

// The one object through which the app opens, closes, tabs, collapses, minimizes, moves and sizes
// tool panels. It keeps the saved card layout of the current device kind (one per kind in the
// settings), the tab chosen in every group, the two column widths and the flags that decide which
// panels may show for the selected device; and it answers the column views: the fitted layout that
// is shown, which card a click or wheel turn belongs to, where a dragged card lands.
//
//   PaneStore panes(&settings);
//   panes.hasLiveDevice.set(true);
//   panes.open(ToolPanel::logs);       // the debug card, logs as its tab, bottom of the right column
//   panes.fit(PaneSide::right, 600, {{"debug", 420}});
//   bool swallow = panes.interact({700, 140}, -3.0);
//
// Setters compare first: `revision` moves only when cards, tabs, widths or flags really change,
// `placement` only when column frames, scroll offsets or the drag do.
//
// Main thread only. Light header.

#include "App/Panes/NetworkPaneState.h"
#include "App/Panes/PaneCatalogue.h"
#include "App/Panes/PaneLayout.h"
#include "Devices/Contract/DeviceKind.h"
#include "Devices/Contract/ShellGeometry.h"
#include "Runtime/Clock.h"
#include "Runtime/Observable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class Settings;

// A capability flag: observed like any property, and after every assignment (an unchanged value
// included) the store reacts to it.
class PaneFlag {
public:
    explicit PaneFlag(bool initial) : value_(initial) { }
    bool get() const { return value_.get(); }
    bool set(bool value) {
        bool changed = value_.set(value);
        if (react_) {
            react_(value, changed);
        }
        return changed;
    }
    [[nodiscard]] Subscription observe(std::function<void(const bool&)> observer) {
        return value_.observe(std::move(observer));
    }

private:
    friend class PaneStore;
    Observable<bool> value_;
    std::function<void(bool value, bool changed)> react_;
};

// What a column reported when last measured: its height and each card's expanded height.
struct PaneFitInput {
    double height = 0;
    std::map<std::string, double> heights;
    bool operator==(const PaneFitInput&) const = default;
};

class PaneStore {
public:
    static constexpr double narrowest = 290;
    static constexpr double widest = 600;
    // A resize drag stores its width at most this often, and once more when it ends.
    static constexpr Clock::Duration widthWriteInterval = std::chrono::milliseconds(500);

    // Reads the unselected layout, the tabs and the widths from `settings` (none: nothing kept).
    explicit PaneStore(Settings* settings = nullptr, const Clock* clock = nullptr);
    PaneStore(const PaneStore&) = delete;
    PaneStore& operator=(const PaneStore&) = delete;

    PaneFlag showsDeveloperTools{true}; // off: only the agents and apps panels are offered
    PaneFlag hasLiveDevice{false};
    PaneFlag hasLiveVirtualDevice{false};
    PaneFlag hasTunableDevice{false};
    PaneFlag hasMobileWebPage{false};
    // The device picture's rectangle including its bezel, in the window's content coordinates.
    Observable<std::optional<ShellRect>> phoneFrame;
    Observable<std::uint64_t> revision{0};
    // The shown device's network capture is running: the rail's network button wears a live dot.
    Observable<bool> networkLive{false};
    Observable<std::uint64_t> placement{0};
    // Told with each panel that stops being shown (its card closed, collapsed, minimized, its tab left).
    std::function<void(ToolPanel)> onDeactivate;
    // Plain values the columns report; nobody is told of their changes.
    std::map<PaneSide, double> columnLimits;
    std::map<std::string, ShellRect> paneFrames;

    NetworkPaneState& networkState() noexcept { return networkState_; }

    // Switches to the layout kept for the kind (none: the unselected one, and no live device).
    void selectKind(std::optional<DeviceKind> kind);
    const std::string& kind() const noexcept { return kind_; }

    bool offers(ToolPanel panel) const;
    bool offers(PaneGroup group) const;
    bool eligible(ToolPanel panel) const;
    bool eligible(PaneGroup group) const;
    // The chosen (or first) tab when eligible, else the first eligible tab, else still the chosen one.
    ToolPanel tab(PaneGroup group) const;
    std::vector<ToolPanel> eligibleTabs(PaneGroup group) const;
    // The group's card is open in the shown layout and the panel is its current tab.
    bool isOpen(ToolPanel panel) const;
    bool isOpen(PaneGroup group) const;
    bool isMinimized(PaneGroup group) const;
    // The shown layout has the group's card (in any state) and the group is eligible; for a panel
    // also that it is the current tab and eligible. What a hosted panel reads as "engaged".
    bool isEngaged(PaneGroup group) const;
    bool isEngaged(ToolPanel panel) const;

    const PaneLayout& layout() const noexcept { return layout_; }
    const PaneLayout& savedLayout() const noexcept { return saved_; }
    // Shown, not minimized, of a known and eligible group; in layout order.
    std::vector<PaneLayoutEntry> visibleEntries() const;
    std::vector<PaneLayoutEntry> entries(PaneSide side) const;
    // The group of the visible card used last.
    std::optional<PaneGroup> activeGroup() const;
    // Every offered card shown since the store was made and not closed since, in its current state.
    std::vector<PaneLayoutEntry> hostedEntries() const;
    PaneSideExtra extra() const;

    void open(ToolPanel panel);
    void open(PaneGroup group);
    void toggle(PaneGroup group);
    void close(PaneGroup group);
    void collapse(PaneGroup group);
    void minimize(PaneGroup group);
    void touch(PaneGroup group);
    void move(PaneGroup group, int index, std::optional<PaneSide> side);
    void select(ToolPanel panel);
    const std::map<PaneGroup, ToolPanel>& chosenTabs() const noexcept { return chosenTabs_; }

    std::optional<double> columnWidth(PaneSide side) const;
    // Clamps to 290...600 and stores it at once.
    void setWidth(double width, PaneSide side);
    // The same while a resize drag runs: the width changes on every call, the settings at most
    // twice a second; endWidthDrag() stores the last one.
    void dragWidth(double width, PaneSide side);
    void endWidthDrag(PaneSide side);

    // Geometry the columns report, in the window content's coordinates (y downward).
    const std::map<PaneSide, ShellRect>& columnFrames() const noexcept { return columnFrames_; }
    void setColumnFrame(PaneSide side, ShellRect frame);
    double columnScroll(PaneSide side) const;
    // Collapses least recently used cards of the column until it fits; ignores heights <= 0.
    void fit(PaneSide side, double height, std::map<std::string, double> heights);
    // A click (no delta) or wheel turn at `point`: engages the card under it, and scrolls its
    // column when the turn is over a header or a collapsed card. True: the event is used up.
    bool interact(ShellPoint point, std::optional<double> scrollDelta);

    std::optional<PaneGroup> dragging() const noexcept { return dragging_; }
    ShellSize dragTranslation() const noexcept { return dragTranslation_; }
    // One step of a header drag: the first raises the card, each moves it.
    void dragChanged(PaneGroup group, ShellSize translation);
    // Drops the card at `point`: at its place in the column under it, or nowhere outside both.
    void endDrag(PaneGroup group, ShellPoint point);
    void clearDrag();
    // Where a card dropped at `point` would go: the side and the index among the others.
    std::optional<std::pair<PaneSide, int>> dropTarget(PaneGroup group, ShellPoint point) const;

private:
    void changeSaved(PaneGroup group, const std::function<void(PaneLayout&, const std::string&)>& edit);
    void present(PaneLayout next);
    void retain(const PaneLayout& shown);
    PaneLayout fitted(PaneLayout layout) const;
    PaneLayout readLayout(const std::string& kindKey) const;
    void storeWidth(PaneSide side);
    void deactivate(ToolPanel panel);
    void changed();
    void moved();

    Settings* settings_;
    const Clock& clock_;
    NetworkPaneState networkState_;
    PaneLayout layout_;
    PaneLayout saved_;
    std::vector<PaneLayoutEntry> retained_;
    std::map<PaneSide, PaneFitInput> fitInputs_;
    std::map<PaneGroup, ToolPanel> chosenTabs_;
    std::map<PaneSide, double> widths_;
    std::map<PaneSide, Clock::TimePoint> widthWrites_;
    std::map<PaneSide, ShellRect> columnFrames_;
    std::map<PaneSide, double> columnScroll_;
    std::optional<PaneGroup> dragging_;
    ShellSize dragTranslation_;
    std::string kind_ = "unselected";
};

} // namespace obrisk
