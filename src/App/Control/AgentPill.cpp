#include "App/Control/AgentPill.h"

namespace obrisk {

std::string AgentPill::title(std::string_view client, std::string_view deviceName) {
    return std::string(client) + " controls " + std::string(deviceName);
}

std::string AgentPill::accessibilityLabel(std::string_view client, std::string_view deviceName) {
    return std::string(client) + " is controlling " + std::string(deviceName);
}

std::optional<std::string> AgentPill::callLine(const std::optional<AgentCallRecord>& call) {
    if (!call) {
        return std::nullopt;
    }
    return call->tool + " \u00b7 " + status(*call);
}

std::string AgentPill::status(const AgentCallRecord& call) {
    if (!call.duration) {
        return "Running";
    }
    if (!call.failed) {
        return "Completed";
    }
    return call.error.value_or("Error");
}

} // namespace obrisk
