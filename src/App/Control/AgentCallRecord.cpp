#include "App/Control/AgentCallRecord.h"

#include "DeviceManagement/TextRules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace obrisk {

namespace agentcallrecord_detail {

constexpr std::array<std::string_view, 17> errorKinds{
    "unsupported",   "unavailable", "cancelled", "timeout",          "infrastructure", "invalid",
    "error",         "notGranted",  "busy",      "timedOut",         "failed",         "invalidParams",
    "unknownMethod", "notFound",    "ambiguous", "permissionDenied", "staleRef"};

bool isWordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace agentcallrecord_detail

std::string AgentCallRecord::safeTool(std::string_view tool) {
    const std::string fallback = "Device call";
    std::string first = firstGraphemes(tool, 80);
    if (first == "perfprobe" || first == "perfprobe_fleet") {
        return first;
    }
    if (!first.starts_with("device_")) {
        return fallback;
    }
    // Any byte outside the word characters (a space, a dot, anything beyond ASCII) falls back.
    for (char c : first) {
        if (!agentcallrecord_detail::isWordCharacter(c)) {
            return fallback;
        }
    }
    return first;
}

AgentCallRecord AgentCallRecord::from(const ControlCallEvent& event) {
    AgentCallRecord record;
    record.id = event.id;
    record.device = firstGraphemes(event.device, deviceLimit);
    record.tool = safeTool(event.tool);
    record.started = event.started;
    record.leaseID = event.leaseID;
    if (event.duration) {
        record.duration = std::isnan(*event.duration) || *event.duration < 0 ? 0.0 : *event.duration;
    }
    record.failed = event.error.has_value();
    if (event.error) {
        bool known =
            std::find(agentcallrecord_detail::errorKinds.begin(), agentcallrecord_detail::errorKinds.end(),
                      *event.error) != agentcallrecord_detail::errorKinds.end();
        record.error = known ? *event.error : "error";
    }
    return record;
}

} // namespace obrisk
