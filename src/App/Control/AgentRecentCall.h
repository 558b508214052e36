#pragma once

// The small capsule that names an agent's last action on a device no agent drives any more, such
// as "Agent · Tap" with a check or a warning sign, for five seconds after the call ended. These are
// its rules and texts; the Qt view (Views/AgentRecentCallBadge) draws it and runs its expiry.
// Light header.

#include "App/Control/AgentCallRecord.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

struct AgentRecentCall {
    static constexpr std::chrono::seconds shownFor{5};

    // The tool's readable name: "device_", "app_" and "web_" dropped from the front in that order,
    // underscores as spaces, the first character upper-cased (device_double_tap gives Double tap).
    static std::string action(std::string_view tool);
    // When the badge goes: 5 s after the call ended; nothing while it runs.
    static std::optional<std::chrono::system_clock::time_point> deadline(const AgentCallRecord& call);
    static bool isExpired(const AgentCallRecord& call, std::chrono::system_clock::time_point now);

    // "Agent · <action>".
    static std::string text(const AgentCallRecord& call);
    // "Last agent action on <device>: <tool>, <outcome in lower case>".
    static std::string tooltip(const AgentCallRecord& call, std::string_view deviceName);
    // "Agent <action> on <device>, done" or ", failed".
    static std::string accessibilityLabel(const AgentCallRecord& call, std::string_view deviceName);
};

} // namespace obrisk
