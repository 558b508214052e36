#include "App/Panes/PaneSummary.h"

#include "DeviceManagement/BuildTypes.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace obrisk {

std::optional<std::string> PaneSummary::ofGroup(PaneGroup group, ToolPanel selected,
                                                const Source& summaryOf) {
    if (!summaryOf) {
        return std::nullopt;
    }
    if (std::optional<std::string> own = summaryOf(selected)) {
        return own;
    }
    for (ToolPanel panel : tabs(group)) {
        if (std::optional<std::string> line = summaryOf(panel)) {
            return line;
        }
    }
    return std::nullopt;
}

std::optional<std::string> PaneSummary::network(const NetworkPaneState& state,
                                                const std::optional<std::string>& selectedID) {
    if (state.sessionID.get() != selectedID) {
        return std::nullopt;
    }
    return std::to_string(state.requestCount.get()) + " requests, " +
           std::to_string(state.failureCount.get()) + " failed";
}

std::string PaneSummary::logs(std::int64_t count) {
    return std::to_string(count) + " lines";
}

std::optional<std::string> PaneSummary::web(bool hasMobileWebPage, const std::optional<WebPage>& page) {
    if (!hasMobileWebPage || !page) {
        return std::nullopt;
    }
    return page->title.empty() ? page->url : page->title;
}

std::string PaneSummary::build(std::optional<BuildPhase> phase, const std::optional<std::string>& result,
                               bool failed) {
    if (phase) {
        return std::string(phaseTitle(*phase));
    }
    if (result) {
        return *result;
    }
    return failed ? "Failed" : "Idle";
}

std::string PaneSummary::caches(std::uint64_t bytes) {
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes < 1000) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    auto value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // A value that rounds up to 1,000 of its unit is shown in the next one.
    auto places = [](std::size_t u) { return u == 0 ? 0 : u == 1 ? 1 : 2; };
    auto rounded = [&](double v, std::size_t u) {
        double scale = std::pow(10.0, places(u));
        return std::round(v * scale) / scale;
    };
    while (unit + 1 < std::size(units) && rounded(value, unit) >= 1000) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", places(unit), rounded(value, unit));
    std::string shown(text);
    if (shown.find('.') != std::string::npos) {
        while (shown.back() == '0') {
            shown.pop_back();
        }
        if (shown.back() == '.') {
            shown.pop_back();
        }
    }
    return shown + " " + units[unit];
}

} // namespace obrisk
