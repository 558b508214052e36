#pragma once

// The one object through which the app opens, closes, tabs, collapses, minimizes, moves and sizes
// tool panels. It keeps the saved card layout of the current device kind (one per kind in the
// settings), the tab chosen in every group, the two column widths (PaneWidths) and the flags that
// decide which panels may show for the selected device; it answers the column views with the fitted
// layout that is shown, and hands them its columns (PaneColumns): which card a click or wheel turn
// belongs to, where a dragged card lands. The model reaches it only as ModelPanes.
//
//   PaneStore panes(&settings);
//   panes.hasLiveDevice.set(true);
//   panes.open(ToolPanel::logs);       // the debug card, logs as its tab, bottom of the right column
//   panes.fit(PaneSide::right, 600, {{"debug", 420}});
//   bool swallow = panes.columns().interact({700, 140}, -3.0);
//
// Setters compare first: `revision` moves only when cards, tabs, widths or flags really change.
//
// Main thread only. Light header.

#include "App/Model/ModelPanes.h"
#include "App/Panes/NetworkPaneState.h"
#include "App/Panes/PaneCards.h"
#include "App/Panes/PaneCatalogue.h"
#include "App/Panes/PaneColumns.h"
#include "App/Panes/PaneLayout.h"
#include "App/Panes/PaneSettings.h"
#include "App/Panes/PaneWidths.h"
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

class PaneStore : public ModelPanes, public PaneCards {
public:
    // Reads the unselected layout, the tabs and the widths from `settings` (none: nothing kept).
    explicit PaneStore(Settings* settings = nullptr, const Clock* clock = nullptr);
    PaneStore(const PaneStore&) = delete;
    PaneStore& operator=(const PaneStore&) = delete;

    // The store behind the model's view of the panes: the app and its tests hand the model a
    // PaneStore, and the areas above the model reach the whole store through it.
    static PaneStore& of(ModelPanes& panes);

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
    // Told with each panel that stops being shown (its card closed, collapsed, minimized, its tab left).
    std::function<void(ToolPanel)> onDeactivate;

    NetworkPaneState& networkState() noexcept { return networkState_; }
    PaneColumns& columns() noexcept { return columns_; }
    const PaneColumns& columns() const noexcept { return columns_; }

    // What the model does with the panes.
    bool developerMode() const override { return showsDeveloperTools.get(); }
    void setDeveloperMode(bool on) override { showsDeveloperTools.set(on); }
    void setLiveDevice(bool live) override { hasLiveDevice.set(live); }
    void setLiveVirtualDevice(bool live) override { hasLiveVirtualDevice.set(live); }
    void setTunableDevice(bool tunable) override { hasTunableDevice.set(tunable); }
    void setMobileWebPage(bool shown) override { hasMobileWebPage.set(shown); }
    void setNetworkLive(bool live) override { networkLive.set(live); }
    bool showsAnyPane() const override { return !visibleEntries().empty(); }
    bool openInspector() override;
    void onInspectorDeactivated(std::function<void()> hook) override;

    // Switches to the layout kept for the kind (none: the unselected one, and no live device).
    void selectKind(std::optional<DeviceKind> kind) override;
    const std::string& kind() const noexcept { return kind_; }

    bool offers(ToolPanel panel) const;
    bool offers(PaneGroup group) const;
    bool eligible(ToolPanel panel) const;
    bool eligible(PaneGroup group) const override;
    // The chosen (or first) tab when eligible, else the first eligible tab, else still the chosen one.
    ToolPanel tab(PaneGroup group) const;
    std::vector<ToolPanel> eligibleTabs(PaneGroup group) const;
    // The group's card is open in the shown layout and the panel is its current tab.
    bool isOpen(ToolPanel panel) const;
    bool isOpen(PaneGroup group) const override;
    bool isMinimized(PaneGroup group) const;
    // The shown layout has the group's card (in any state) and the group is eligible; for a panel
    // also that it is the current tab and eligible. What a hosted panel reads as "engaged".
    bool isEngaged(PaneGroup group) const;
    bool isEngaged(ToolPanel panel) const;

    const PaneLayout& layout() const noexcept override { return layout_; }
    const PaneLayout& savedLayout() const noexcept { return saved_; }
    // Shown, not minimized, of a known and eligible group; in layout order.
    std::vector<PaneLayoutEntry> visibleEntries() const override;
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
    // The same for a card the person saw collapsed (`seenCollapsed`) or expanded when they asked:
    // the press that asked has engaged the card first, and fitting may have opened or closed it
    // since.
    void collapse(PaneGroup group, bool seenCollapsed);
    void minimize(PaneGroup group);
    void touch(PaneGroup group) override;
    void move(PaneGroup group, int index, std::optional<PaneSide> side) override;
    void select(ToolPanel panel);
    const std::map<PaneGroup, ToolPanel>& chosenTabs() const noexcept { return chosenTabs_; }

    std::optional<double> columnWidth(PaneSide side) const { return widths_.width(side); }
    // Clamps to 290...600 and stores it at once.
    void setWidth(double width, PaneSide side);
    // The same while a resize drag runs: the width changes on every call, the settings at most
    // twice a second; endWidthDrag() stores the last one.
    void dragWidth(double width, PaneSide side);
    void endWidthDrag(PaneSide side) { widths_.endDrag(side); }

    // Collapses least recently used cards of the column until it fits; ignores heights <= 0.
    void fit(PaneSide side, double height, std::map<std::string, double> heights);

private:
    void changeSaved(PaneGroup group, const std::function<void(PaneLayout&, const std::string&)>& edit);
    void present(PaneLayout next);
    void retain(const PaneLayout& shown);
    PaneLayout fitted(PaneLayout layout) const;
    void deactivate(ToolPanel panel);
    void changed();

    PaneSettings kept_;
    PaneWidths widths_;
    PaneColumns columns_{*this};
    NetworkPaneState networkState_;
    PaneLayout layout_;
    PaneLayout saved_;
    std::vector<PaneLayoutEntry> retained_;
    std::map<PaneSide, PaneFitInput> fitInputs_;
    std::map<PaneGroup, ToolPanel> chosenTabs_;
    std::string kind_ = "unselected";
};

} // namespace obrisk
