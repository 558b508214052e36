#pragma once

// The tool panels, their groups and the pane store's card layout, as the shell uses them until the
// pane framework exists: which panels are offered (developer tools off: agents and apps only),
// which can be used now, the cards open per side with their tabs and the most recently touched
// one, the two column widths and the published phone frame.
//
//   shell::PaneStore panes(settings);
//   panes.open(shell::ToolPanel::logs);        // opens the debug card on the right, logs as its tab
//   std::optional<PaneGroup> active = panes.activeGroup();
//
// Main thread only. Light header.

#include "App/Stage/StageLayout.h"
#include "Devices/Contract/ShellGeometry.h"
#include "Runtime/Observable.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Settings;

namespace shell {

enum class ToolPanel : std::uint8_t {
    agents,
    inspector,
    logs,
    reports,
    state,
    conditions,
    metrics,
    tune,
    appData,
    saved,
    network,
    web,
    apps,
    build,
    caches,
    studio,
};

enum class PaneGroup : std::uint8_t { agents, debug, device, performance, apps, network, build, studio };

inline constexpr std::array<PaneGroup, 8> allPaneGroups{
    PaneGroup::agents, PaneGroup::debug,   PaneGroup::device, PaneGroup::performance,
    PaneGroup::apps,   PaneGroup::network, PaneGroup::build,  PaneGroup::studio};

enum class PaneSide : std::uint8_t { left, right };

struct PaneDescriptor {
    std::string_view title;
    std::optional<std::string_view> tabTitle;
    bool needsLiveDevice = true;
    static const PaneDescriptor& lookup(ToolPanel panel);
};

std::string_view rawValue(PaneGroup group); // the group's name in lower case
// The group's panels, in tab order.
const std::vector<ToolPanel>& tabs(PaneGroup group);
PaneGroup groupOf(ToolPanel panel);
// The Debug and Network panels follow the shown member of a device pair.
bool followsPairDevice(PaneGroup group);

struct PaneEntry {
    PaneGroup group = PaneGroup::agents;
    PaneSide side = PaneSide::right;
    bool collapsed = false;
    bool minimized = false;
    std::uint64_t lastTouched = 0;
    bool operator==(const PaneEntry&) const = default;
};

class PaneStore {
public:
    static constexpr double narrowest = 290;
    static constexpr double widest = 600;

    explicit PaneStore(Settings* settings = nullptr);

    // Developer mode: while off only the agents and apps panels are offered.
    Observable<bool> showsDeveloperTools{true};
    Observable<bool> hasLiveDevice{false};
    Observable<bool> hasLiveVirtualDevice{false};
    Observable<bool> hasTunableDevice{false};
    Observable<bool> hasMobileWebPage{false};
    // The device picture's rectangle including its bezel, in the window's coordinates.
    Observable<std::optional<ShellRect>> phoneFrame;
    // Anything about the cards, tabs or widths changed.
    Observable<std::uint64_t> revision{0};

    bool offers(ToolPanel panel) const;
    bool eligible(ToolPanel panel) const;
    bool eligible(PaneGroup group) const;
    // Opens the panel's group card on the right (or brings it back) and makes the panel its tab.
    void open(ToolPanel panel);
    // Opens the group's card without choosing a tab, when one of its panels is offered.
    void open(PaneGroup group);
    void close(PaneGroup group);
    void touch(PaneGroup group);
    void minimize(PaneGroup group, bool minimized);
    bool isOpen(ToolPanel panel) const;
    // The group has a card that is not minimized.
    bool isOpen(PaneGroup group) const;
    bool isMinimized(PaneGroup group) const;
    bool hasEntry(PaneGroup group) const;
    // The chosen tab of the group or its first panel; when that is not eligible, the first eligible.
    ToolPanel tab(PaneGroup group) const;
    // The visible card touched last.
    std::optional<PaneGroup> activeGroup() const;
    // The cards shown now: not minimized and with an offered panel.
    std::vector<PaneEntry> visibleEntries() const;
    std::vector<PaneEntry> entries() const { return entries_; }

    std::optional<double> columnWidth(PaneSide side) const;
    // Clamps to 290..600 and remembers it.
    void setWidth(double width, PaneSide side);
    // For each side with cards, its stored width beyond the narrowest pane.
    StageLayout::SideExtra extra() const;

private:
    PaneEntry* entry(PaneGroup group);
    const PaneEntry* entry(PaneGroup group) const;
    void changed();

    Settings* settings_;
    std::vector<PaneEntry> entries_;
    std::map<PaneGroup, ToolPanel> chosenTabs_;
    std::map<PaneSide, double> widths_;
    std::uint64_t clock_ = 0;
};

} // namespace shell

} // namespace obrisk
