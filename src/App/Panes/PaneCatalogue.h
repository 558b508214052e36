#pragma once

// The fixed catalogue of tool panels: the sixteen panels, the eight groups (one card each, the
// group's panels are the card's tabs) and each panel's title, symbol, tab label and whether it
// needs a live device. Immutable data and small pure functions; which panels are offered, open or
// chosen is the pane store's business.
//
//   PaneGroup group = groupOf(ToolPanel::logs);          // PaneGroup::debug
//   tabs(group);                                          // inspector, logs, reports
//   PaneDescriptor::lookup(ToolPanel::reports).tabLabel(); // "Crashes"
//
// Light header: standard library only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace obrisk {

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

inline constexpr std::array<ToolPanel, 16> allToolPanels{
    ToolPanel::agents,  ToolPanel::inspector,  ToolPanel::logs,    ToolPanel::reports,
    ToolPanel::state,   ToolPanel::conditions, ToolPanel::metrics, ToolPanel::tune,
    ToolPanel::appData, ToolPanel::saved,      ToolPanel::network, ToolPanel::web,
    ToolPanel::apps,    ToolPanel::build,      ToolPanel::caches,  ToolPanel::studio};

inline constexpr std::array<PaneGroup, 8> allPaneGroups{
    PaneGroup::agents, PaneGroup::debug,   PaneGroup::device, PaneGroup::performance,
    PaneGroup::apps,   PaneGroup::network, PaneGroup::build,  PaneGroup::studio};

struct PaneDescriptor {
    ToolPanel id = ToolPanel::agents;
    std::string_view title; // menus, the tab's help text
    std::string_view symbol; // the icon's name in the shell's symbol set
    bool needsLiveDevice = true;
    std::optional<std::string_view> tabTitle;

    // What the tab button reads: the short label, else the title.
    std::string_view tabLabel() const { return tabTitle.value_or(title); }

    static std::span<const PaneDescriptor> all();
    static const PaneDescriptor& lookup(ToolPanel panel);
};

std::string_view rawValue(ToolPanel panel);
std::string_view rawValue(PaneGroup group);
// Exact, case-sensitive matches of the raw values; anything else names nothing.
std::optional<ToolPanel> toolPanelNamed(std::string_view raw);
std::optional<PaneGroup> paneGroupNamed(std::string_view raw);

PaneGroup groupOf(ToolPanel panel);
// The group's panels in tab order (never empty; not the panels' case order).
std::span<const ToolPanel> tabs(PaneGroup group);
std::string_view title(PaneGroup group);
std::string_view symbol(PaneGroup group);
// The Debug and Network cards follow the shown member of a device pair.
bool followsPairDevice(PaneGroup group);

} // namespace obrisk
