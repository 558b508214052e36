#include "App/Control/AgentRecentCall.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

std::string AgentRecentCall::action(std::string_view tool) {
    for (std::string_view prefix : {"device_", "app_", "web_"}) {
        if (tool.starts_with(prefix)) {
            tool.remove_prefix(prefix.size());
        }
    }
    std::string name(tool);
    std::replace(name.begin(), name.end(), '_', ' ');
    // Tools are display-safe ASCII names (or "Device call"), so the first byte is the first character.
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') {
        name[0] = char(name[0] - 'a' + 'A');
    }
    return name;
}

std::optional<std::chrono::system_clock::time_point> AgentRecentCall::deadline(const AgentCallRecord& call) {
    if (!call.duration) {
        return std::nullopt;
    }
    auto ran = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(std::isfinite(*call.duration) ? *call.duration : 0.0));
    return call.started + ran + shownFor;
}

bool AgentRecentCall::isExpired(const AgentCallRecord& call, std::chrono::system_clock::time_point now) {
    auto until = deadline(call);
    return until && now >= *until;
}

std::string AgentRecentCall::text(const AgentCallRecord& call) {
    return "Agent \u00b7 " + action(call.tool);
}

std::string AgentRecentCall::tooltip(const AgentCallRecord& call, std::string_view deviceName) {
    std::string outcome = !call.duration ? "Running"
                          : call.failed  ? call.error.value_or("Error")
                                         : "Complete";
    std::transform(outcome.begin(), outcome.end(), outcome.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return "Last agent action on " + std::string(deviceName) + ": " + call.tool + ", " + outcome;
}

std::string AgentRecentCall::accessibilityLabel(const AgentCallRecord& call, std::string_view deviceName) {
    return "Agent " + action(call.tool) + " on " + std::string(deviceName) + ", " +
           (call.failed ? "failed" : "done");
}

} // namespace obrisk
