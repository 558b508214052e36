#include "App/Panes/PaneCatalogue.h"

#include <algorithm>

namespace obrisk {

namespace {

constexpr std::array<PaneDescriptor, 16> descriptors{{
    {ToolPanel::agents, "Agents", "sparkle", false, std::nullopt},
    {ToolPanel::inspector, "Inspector", "viewfinder", true, std::nullopt},
    {ToolPanel::logs, "Logs", "text.alignleft", true, std::nullopt},
    {ToolPanel::reports, "Crash Reports", "exclamationmark.triangle", true, "Crashes"},
    {ToolPanel::state, "Device State", "slider.horizontal.3", true, "State"},
    {ToolPanel::conditions, "Conditions", "accessibility", true, std::nullopt},
    {ToolPanel::metrics, "Live Metrics", "waveform.path.ecg", true, "Live"},
    {ToolPanel::tune, "Tune Performance", "tuningfork", false, "Tune"},
    {ToolPanel::appData, "App Data", "folder", true, "App data"},
    {ToolPanel::saved, "Saved", "bookmark", true, std::nullopt},
    {ToolPanel::network, "Network", "network", true, std::nullopt},
    {ToolPanel::web, "Web Pages", "globe", true, "Web"},
    {ToolPanel::apps, "Apps", "square.grid.2x2", true, std::nullopt},
    {ToolPanel::build, "Build", "hammer", true, std::nullopt},
    {ToolPanel::caches, "Caches", "internaldrive", false, std::nullopt},
    {ToolPanel::studio, "Studio", "wand.and.rays", true, std::nullopt},
}};

constexpr std::array<std::string_view, 16> panelNames{
    "agents",  "inspector", "logs",    "reports", "state", "conditions", "metrics", "tune",
    "appData", "saved",     "network", "web",     "apps",  "build",      "caches",  "studio"};

struct GroupRow {
    std::string_view raw;
    std::string_view title;
    std::string_view symbol;
    std::array<ToolPanel, 3> tabs;
    std::size_t tabCount;
};

constexpr std::array<GroupRow, 8> groups{{
    {"agents", "Agents", "sparkle", {ToolPanel::agents}, 1},
    {"debug", "Debug", "ladybug", {ToolPanel::inspector, ToolPanel::logs, ToolPanel::reports}, 3},
    {"device", "Device", "slider.horizontal.3", {ToolPanel::state, ToolPanel::conditions}, 2},
    {"performance",
     "Performance",
     "gauge.with.dots.needle.33percent",
     {ToolPanel::metrics, ToolPanel::tune},
     2},
    {"apps", "Apps", "square.grid.2x2", {ToolPanel::apps, ToolPanel::appData, ToolPanel::saved}, 3},
    {"network", "Network", "network", {ToolPanel::network, ToolPanel::web}, 2},
    {"build", "Build", "hammer", {ToolPanel::build, ToolPanel::caches}, 2},
    {"studio", "Studio", "wand.and.rays", {ToolPanel::studio}, 1},
}};

const GroupRow& row(PaneGroup group) {
    return groups[static_cast<std::size_t>(group)];
}

} // namespace

std::span<const PaneDescriptor> PaneDescriptor::all() {
    return descriptors;
}

const PaneDescriptor& PaneDescriptor::lookup(ToolPanel panel) {
    return descriptors[static_cast<std::size_t>(panel)];
}

std::string_view rawValue(ToolPanel panel) {
    return panelNames[static_cast<std::size_t>(panel)];
}

std::string_view rawValue(PaneGroup group) {
    return row(group).raw;
}

std::optional<ToolPanel> toolPanelNamed(std::string_view raw) {
    for (ToolPanel panel : allToolPanels) {
        if (rawValue(panel) == raw) {
            return panel;
        }
    }
    return std::nullopt;
}

std::optional<PaneGroup> paneGroupNamed(std::string_view raw) {
    for (PaneGroup group : allPaneGroups) {
        if (rawValue(group) == raw) {
            return group;
        }
    }
    return std::nullopt;
}

std::span<const ToolPanel> tabs(PaneGroup group) {
    const GroupRow& r = row(group);
    return {r.tabs.data(), r.tabCount};
}

PaneGroup groupOf(ToolPanel panel) {
    for (PaneGroup group : allPaneGroups) {
        std::span<const ToolPanel> panels = tabs(group);
        if (std::find(panels.begin(), panels.end(), panel) != panels.end()) {
            return group;
        }
    }
    return PaneGroup::agents; // unreachable: every panel sits in one group
}

std::string_view title(PaneGroup group) {
    return row(group).title;
}

std::string_view symbol(PaneGroup group) {
    return row(group).symbol;
}

bool followsPairDevice(PaneGroup group) {
    return group == PaneGroup::debug || group == PaneGroup::network;
}

} // namespace obrisk
