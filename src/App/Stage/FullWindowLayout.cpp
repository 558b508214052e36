#include "App/Stage/FullWindowLayout.h"

#include "App/Kit/Look/StageMotion.h"
#include "App/Panes/PaneWidths.h"
#include "App/Stage/StageLayout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace obrisk {

double FullWindowLayout::toolColumnWidth(std::optional<double> storedRight) {
    return std::max(storedRight.value_or(PaneWidths::narrowest), narrowestToolColumn);
}

ShellRect FullWindowLayout::stageFrame(ShellRect row, bool fits, double longEdge,
                                       std::optional<ShellSize> picture) {
    if (fits || !(longEdge > 0) || row.width <= 0 || row.height <= 0) {
        return row;
    }
    ShellSize phone = StageLayout::phoneSize(longEdge, picture);
    double shrink = std::min({1.0, row.width / phone.width, row.height / phone.height});
    double width = std::round(phone.width * shrink);
    double height = std::round(phone.height * shrink);
    return {row.x + std::round((row.width - width) / 2), row.y + std::round((row.height - height) / 2), width,
            height};
}

double FullWindowLayout::fittedLongEdge(ShellRect row, std::optional<ShellSize> picture) {
    if (!(row.width > 0) || !(row.height > 0)) {
        return 0;
    }
    if (!picture || !(picture->width > 0) || !(picture->height > 0)) {
        return std::min(row.height, 2 * row.width); // a 1:2 device, as phoneSize draws one
    }
    // The short side grows with the long one around the bezel, as phoneSize shapes the device.
    const double bezels = StageLayout::bezelPair;
    if (picture->width > picture->height) {
        return std::max(
            std::min(row.width, (row.height - bezels) * picture->width / picture->height + bezels), 0.0);
    }
    return std::max(std::min(row.height, (row.width - bezels) * picture->height / picture->width + bezels),
                    0.0);
}

namespace fullwindow_detail {

// The short titles of the group's offered panels, joined, when there are at least two.
std::optional<std::string> offeredTabs(const PaneStore& panes, PaneGroup group) {
    std::vector<std::string_view> titles;
    for (ToolPanel panel : tabs(group)) {
        if (panes.offers(panel)) {
            const PaneDescriptor& descriptor = PaneDescriptor::lookup(panel);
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

std::string_view FullToolColumn::title(PaneGroup group) {
    return obrisk::title(group);
}

std::string_view FullToolColumn::symbol(PaneGroup group) {
    return obrisk::symbol(group);
}

std::vector<ToolRow> FullToolColumn::rows(const PaneStore& panes, const PaneSummary::Source& summaries) {
    std::vector<ToolRow> rows;
    for (PaneGroup group : allPaneGroups) {
        std::span<const ToolPanel> panels = tabs(group);
        if (std::none_of(panels.begin(), panels.end(), [&](ToolPanel p) { return panes.offers(p); })) {
            continue;
        }
        ToolRow row;
        row.group = group;
        row.title = std::string(obrisk::title(group));
        row.symbol = std::string(obrisk::symbol(group));
        row.enabled = panes.eligible(group);
        row.opacity = row.enabled ? 1 : 0.45;
        row.tooltip = row.enabled ? row.title : "Connect a device to use " + row.title;
        if (row.enabled) {
            row.detail = PaneSummary::ofGroup(group, panes.tab(group), summaries);
        }
        if (!row.detail) {
            row.detail = fullwindow_detail::offeredTabs(panes, group);
        }
        if (panes.layout().find(rawValue(group)) != nullptr) {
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

void FullToolColumn::open(PaneStore& panes, PaneGroup group) {
    panes.open(group);
    panes.touch(group);
}

FullToolPane::WidthButton FullToolPane::widthButton(PaneGroup group, std::optional<double> storedRight) {
    std::string groupTitle(FullToolColumn::title(group));
    if (storedRight && *storedRight >= narrowFrom) {
        return {"Narrow " + groupTitle, "arrow.down.right.and.arrow.up.left", narrowed};
    }
    return {"Widen " + groupTitle, "arrow.up.left.and.arrow.down.right", widened};
}

bool FullToolPane::showsPairSwitch(PaneGroup group) {
    return followsPairDevice(group);
}

} // namespace obrisk
