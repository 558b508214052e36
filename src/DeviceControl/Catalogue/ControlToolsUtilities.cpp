// Tools around the lease and the device: default device, description, extra gestures,
// lanes, crash reports, settings, asking the person, waiting, build-and-run, app data.

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Catalogue/ControlToolsImpl.h"

namespace obrisk::ControlTools {

// The wrapper around an entry's arguments marks it as reading or acting, and a second list, where
// given, names the arguments a call must supply. The split is not simply about change:
// device_select, device_request_person and device_wait_seconds are entered as reading, although
// they set a default, involve a person or cause a delay. Swapping the wrapper therefore changes
// how a tool is classed, even when its arguments stay the same.
const std::vector<ControlTool>& utilities() {
    // The language runs this initialiser once, even when several threads make the first call
    // together, and later calls skip it. Nothing in the table can therefore depend on the device
    // or session of a particular call.
    static const std::vector<ControlTool> tools = [] {
        // Both coordinates of a drag point share this text, so x and y cannot drift into
        // describing different units.
        const char* const fraction = "Screen fraction 0...1.";
        // Built ahead of the table because the value is an array whose items have a schema of
        // their own. An item needs x and y, while ms is optional: a point with x 0.5 and y 0.2
        // fits by itself. The 2 to 1000 point range and the rule that ms is on all points or none
        // stand only in the description, as text for the caller.
        JSONValue dragPoints = JSONValue::object({
            {"type", "array"},
            {"description",
             JSONValue("Free path instead of from/to: 2 to 1000 points in order. ms is time from "
                       "the first point; give it on all points or none.")},
            {"items", schema({{"x", number(fraction)}, {"y", number(fraction)}, {"ms", bareNumber()}},
                             {"x", "y"}, true)},
        });
        // device_drag lists no required argument, since from/to and points are alternative ways to
        // give the motion. device_build_run requires only app, because leaving out project is a
        // valid request to launch what is already installed. device_app_data requires all three of
        // its arguments, even though action has a single allowed value, so an export has to be
        // asked for explicitly.
        return std::vector<ControlTool>{
            {"device_select",
             "Select a connection-local default device. Still requires device_open and its grant before "
             "control.",
             reading({}, {"deviceId"})},
            {"device_info",
             "Inventory identity and connection state of the held device. includeSettings adds the "
             "appearance and "
             "environment overrides this session applied; they are not read back from the device.",
             reading({{"includeSettings", flag("Add the settings this session applied.")}})},
            {"device_double_tap", "Tap a selector or point twice under one action gate.", acting(target())},
            {"device_drag",
             "Hold then drag between selectors or normalized points, or draw one finger along points.",
             acting({
                 {"from", schema(target(), {}, true)},
                 {"to", schema(target(), {}, true)},
                 {"holdMs", number("Still hold before moving. Default 500 for from/to, 0 for points.")},
                 {"milliseconds", number("Motion duration. Default 500, 1 to 60000.")},
                 {"points", dragPoints},
             })},
            {"device_system_gesture", "Perform a named platform system gesture, or report unsupported.",
             acting({{"gesture",
                      oneOf({"go_home", "app_switcher", "control_center", "notification_center", "spotlight"},
                            "Named system gesture.")}},
                    {"gesture"})},
            {"device_reconnect", "Reconnect the existing leased lane without bypassing its owner or grant.",
             acting({})},
            {"device_forget", "Forget a paired connection if the lane supports safe teardown.", acting({})},
            {"device_crashes", "List available crash reports for an app.",
             reading({{"app", text(build::appId)}})},
            {"device_crash", "Read a crash report by opaque id.",
             reading({{"id", text("Id from device_crashes.")}}, {"id"})},
            {"device_open_settings", "Open system settings, optionally for an app.",
             acting({
                 {"app", text(build::appId)},
                 {"page", text("Named settings page: general, wifi, bluetooth, privacy, accessibility, "
                               "notifications.")},
             })},
            {"device_location_clear", "Clear the simulated location override.", acting({})},
            {"device_request_person", "Request a person's help. Never enters or stores a passcode.",
             reading(
                 {
                     {"message", text("What the person needs to do. Do not include secrets.")},
                     {"timeoutSeconds", number("Wait at most 300 seconds; default 60.")},
                 },
                 {"message"})},
            {"device_wait_seconds",
             "Wait a bounded number of seconds. This is a delay, not proof of UI readiness.",
             reading({{"seconds", number("0 to 30 seconds.")}}, {"seconds"})},
            {"device_build_run",
             "Build, install and launch a project on the held device. Leave out project to launch the "
             "installed app "
             "only.",
             acting(
                 {
                     {"project",
                      text("Absolute path: an Xcode project or workspace, or an Android project folder "
                           "with a Gradle wrapper.")},
                     {"scheme", text("Xcode scheme; ignored on Android.")},
                     {"module",
                      text("Gradle application module, such as :app, when there are several; ignored on "
                           "Apple devices.")},
                     {"app", text("Bundle id or package name the build must produce.")},
                 },
                 {"app"})},
            {"device_app_data", "Export app data if supported by the lane.",
             acting(
                 {
                     {"app", text(build::appId)},
                     {"action", oneOf({"export"}, "Explicit operation.")},
                     {"path", text("Absolute export destination.")},
                 },
                 {"app", "action", "path"})},
        };
    }();
    return tools;
}

} // namespace obrisk::ControlTools
