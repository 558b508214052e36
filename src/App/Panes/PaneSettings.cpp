/*
 * Moves pane state into Settings and back, under separate key prefixes for layouts, tabs and
 * widths. Reads check what comes back: ids against the catalogue, a tab against its group, a width
 * against zero. The Settings pointer is not owned and must outlive this object.
 */
#include "App/Panes/PaneSettings.h"

#include "Runtime/Settings.h"

#include <set>

namespace obrisk {

namespace {

std::string layoutKey(std::string_view kind) {
    return "devicePaneLayout." + std::string(kind);
}

std::string tabKey(PaneGroup group) {
    return "devicePaneTab." + std::string(rawValue(group));
}

std::string widthKey(PaneSide side) {
    return "devicePaneWidth." + std::string(rawValue(side));
}

} // namespace

PaneLayout PaneSettings::layout(const std::string& kindKey) const {
    std::optional<std::string> text = settings_ ? settings_->string(layoutKey(kindKey)) : std::nullopt;
    if (!text) {
        return {};
    }
    // Both group and panel names must be known here, or decode() would drop the older per-panel
    // cards before the loop below can rename them.
    std::set<std::string, std::less<>> known;
    for (PaneGroup group : allPaneGroups) {
        known.emplace(rawValue(group));
    }
    for (ToolPanel panel : allToolPanels) {
        known.emplace(rawValue(panel));
    }
    // entries() refers into the temporary layout, so the list is copied here, before that
    // temporary ends with the statement.
    std::vector<PaneLayoutEntry> entries = PaneLayout::decode(*text, known).entries();
    // Layouts kept before cards were grouped held one card per panel: each becomes its group's card.
    for (PaneLayoutEntry& e : entries) {
        if (std::optional<ToolPanel> panel = toolPanelNamed(e.id)) {
            e.id = rawValue(groupOf(*panel));
        }
    }
    // Two panels of one group now share an id; the constructor keeps the first, so its side and
    // flags win.
    return PaneLayout(std::move(entries));
}

void PaneSettings::keepLayout(const std::string& kindKey, const PaneLayout& layout) {
    if (settings_ != nullptr) {
        settings_->setValue(layoutKey(kindKey), layout.encoded());
    }
}

std::map<PaneGroup, ToolPanel> PaneSettings::tabs() const {
    std::map<PaneGroup, ToolPanel> tabs;
    if (settings_ == nullptr) {
        return tabs;
    }
    for (PaneGroup group : allPaneGroups) {
        std::optional<std::string> raw = settings_->string(tabKey(group));
        std::optional<ToolPanel> panel = raw ? toolPanelNamed(*raw) : std::nullopt;
        if (panel && groupOf(*panel) == group) {
            tabs[group] = *panel;
        }
    }
    return tabs;
}

void PaneSettings::keepTab(PaneGroup group, ToolPanel panel) {
    if (settings_ != nullptr) {
        settings_->setValue(tabKey(group), std::string(rawValue(panel)));
    }
}

std::map<PaneSide, double> PaneSettings::widths() const {
    std::map<PaneSide, double> widths;
    if (settings_ == nullptr) {
        return widths;
    }
    for (PaneSide side : {PaneSide::left, PaneSide::right}) {
        if (std::optional<double> width = settings_->number(widthKey(side)); width && *width > 0) {
            widths[side] = *width;
        }
    }
    return widths;
}

void PaneSettings::keepWidth(PaneSide side, double width) {
    // A missing width is an empty optional, which equals no number, so the first width is written.
    if (settings_ == nullptr || settings_->number(widthKey(side)) == width) {
        return;
    }
    settings_->setValue(widthKey(side), width);
}

} // namespace obrisk
