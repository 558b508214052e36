#include "DeviceControl/Session/ControlSessionDiagnostics.h"

namespace obrisk {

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

} // namespace obrisk
