#include "DeviceControl/Session/ControlSessionDiagnostics.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

namespace {

std::string notYet(ControlDeviceKind kind, std::string_view tool) {
    return std::string(rawValue(kind)) + " has no " + std::string(tool) + " yet.";
}

} // namespace

const ControlSessionDiagnostics::Names& ControlSessionDiagnostics::webTools() {
    static const Names names{"device_web_pages",   "device_web_open", "device_web_console",
                             "device_web_network", "device_web_eval", "device_web_screenshot"};
    return names;
}

const ControlSessionDiagnostics::Names& ControlSessionDiagnostics::conditionTools() {
    static const Names names{"device_environment", "device_network",          "device_route",
                             "device_notify",      "device_permission_reset", "device_status_bar",
                             "device_files",       "device_preferences",      "device_shortcut",
                             "device_camera"};
    return names;
}

boost::asio::awaitable<ControlReply> ControlSessionDiagnostics::webCall(ControlSession& session,
                                                                        std::string tool, ControlArgs,
                                                                        ControlMeter&, CallContext) {
    throw ControlError::unsupported(notYet(session.kind(), tool));
    co_return ControlReply{};
}

ControlSessionDiagnostics::Reasons
ControlSessionDiagnostics::missingWebTools(const DeviceController& controller) const {
    Reasons reasons;
    for (const auto& tool : webTools()) {
        reasons.emplace(tool, notYet(controller.kind(), tool));
    }
    return reasons;
}

} // namespace obrisk
