#include "App/Panes/PaneSummary.h"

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

} // namespace obrisk
