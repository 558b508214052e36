#pragma once

// The capsule beside a device's picture while an agent drives it: who drives, what it did last
// and how that went, and the person's "Take Control Back". These are its texts; the Qt view
// (Views/AgentPillView) draws them. Light header.

#include "App/Control/AgentCallRecord.h"

#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

struct AgentPill {
    static constexpr std::string_view takeBackTitle = "Take Control Back";

    // "<client> controls <device>".
    static std::string title(std::string_view client, std::string_view deviceName);
    // "<client> is controlling <device>".
    static std::string accessibilityLabel(std::string_view client, std::string_view deviceName);
    // "<tool> · <status>" for the lease's newest call; nothing before its first call.
    static std::optional<std::string> callLine(const std::optional<AgentCallRecord>& call);
    // "Running", "Completed", the error word of a failed call, or "Error" without one.
    static std::string status(const AgentCallRecord& call);
};

} // namespace obrisk
