#include "App/Stage/FullWindowLayout.h"

#include "App/Stage/StageMotion.h"

#include <algorithm>
#include <array>

namespace obrisk {

double FullWindowLayout::toolColumnWidth(std::optional<double> storedRight) {
    return std::max(storedRight.value_or(shell::PaneStore::narrowest), narrowestToolColumn);
}

namespace fullwindow_detail {

struct GroupLook {
    std::string_view title;
    std::string_view symbol;
};

GroupLook look(shell::PaneGroup group) {
    using shell::PaneGroup;
    switch (group) {
    case PaneGroup::agents:
        return {"Agents", "sparkle"};
    case PaneGroup::debug:
        return {"Debug", "ladybug"};
    case PaneGroup::device:
        return {"Device", "slider.horizontal.3"};
    case PaneGroup::performance:
        return {"Performance", "gauge.with.dots.needle.33percent"};
    case PaneGroup::apps:
        return {"Apps", "square.grid.2x2"};
    case PaneGroup::network:
        return {"Network", "network"};
    case PaneGroup::build:
        return {"Build", "hammer"};
    case PaneGroup::studio:
        return {"Studio", "wand.and.rays"};
    }
    return {"", ""};
}

// The short titles of the group's offered panels, joined, when there are at least two.
std::optional<std::string> offeredTabs(const shell::PaneStore& panes, shell::PaneGroup group) {
    std::vector<std::string_view> titles;
    for (shell::ToolPanel panel : shell::tabs(group)) {
        if (panes.offers(panel)) {
            const shell::PaneDescriptor& descriptor = shell::PaneDescriptor::lookup(panel);
            titles.push_back(descriptor.tabTitle.value_or(descriptor.title));
        }
    }
    if (titles.size() < 2) {
        return std::nullopt;
    }
    std::string joined;
    for (std::string_view title : titles) {
        joined += (joined.empty() ? "" : ", ") + std::string(title);
    }
    return joined;
}

} // namespace fullwindow_detail

std::string_view FullToolColumn::title(shell::PaneGroup group) {
    return fullwindow_detail::look(group).title;
}

std::string_view FullToolColumn::symbol(shell::PaneGroup group) {
    return fullwindow_detail::look(group).symbol;
}

std::vector<ToolRow> FullToolColumn::rows(const shell::PaneStore& panes) {
    std::vector<ToolRow> rows;
    for (shell::PaneGroup group : shell::allPaneGroups) {
        const std::vector<shell::ToolPanel>& panels = shell::tabs(group);
        if (std::none_of(panels.begin(), panels.end(), [&](shell::ToolPanel p) { return panes.offers(p); })) {
            continue;
        }
        ToolRow row;
        row.group = group;
        row.title = std::string(title(group));
        row.symbol = std::string(symbol(group));
        row.enabled = panes.eligible(group);
        row.opacity = row.enabled ? 1 : 0.45;
        row.tooltip = row.enabled ? row.title : "Connect a device to use " + row.title;
        // No group offers a summary of its current tab yet, so every row lists its tabs.
        row.detail = fullwindow_detail::offeredTabs(panes, group);
        if (panes.hasEntry(group)) {
            row.dotOpacity = panes.isMinimized(group) ? 0.4 : 1.0;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

ToolColumnTransition::Frame ToolColumnTransition::at(double progress, bool leavingIsPane, bool enteringIsPane,
                                                     bool reducedMotion, double width) {
    // The pane lives beyond the trailing edge, the list beyond the leading one.
    double travel = reducedMotion ? 0 : width;
    double leavingSide = leavingIsPane ? 1 : -1;
    double enteringSide = enteringIsPane ? 1 : -1;
    double shown = std::clamp(progress, 0.0, 1.0);
    return {.leaving = {.offset = leavingSide * travel * progress, .opacity = 1 - shown},
            .entering = {.offset = enteringSide * travel * (1 - progress), .opacity = shown}};
}

double ToolColumnTransition::progress(double elapsed, bool reducedMotion) {
    return StageMotion::progress(spring, reducedMotion, elapsed);
}

bool ToolColumnTransition::finished(double elapsed, bool reducedMotion) {
    return StageMotion::finished(spring, reducedMotion, elapsed);
}

void FullToolColumn::open(shell::PaneStore& panes, shell::PaneGroup group) {
    panes.open(group);
    panes.touch(group);
}

FullToolPane::WidthButton FullToolPane::widthButton(shell::PaneGroup group,
                                                    std::optional<double> storedRight) {
    std::string groupTitle(FullToolColumn::title(group));
    if (storedRight && *storedRight >= narrowFrom) {
        return {"Narrow " + groupTitle, "arrow.down.right.and.arrow.up.left", narrowed};
    }
    return {"Widen " + groupTitle, "arrow.up.left.and.arrow.down.right", widened};
}

bool FullToolPane::showsPairSwitch(shell::PaneGroup group) {
    return shell::followsPairDevice(group);
}

} // namespace obrisk
