// The tools that change or inspect the conditions of a leased device.

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Catalogue/ControlToolsImpl.h"
#include "DeviceControl/Protocol/ControlNetworkCondition.h"

namespace obrisk::ControlTools {

// Builds the list of tools that put a device under chosen conditions or inspect it: display and
// locale overrides, network, routes, notifications, status bar, files, preferences, shortcuts,
// camera and an accessibility audit. Nested schemas for route points and for a preference are
// prepared first and then placed in the entries that use them. Several descriptions tie a change
// to the session: environment, network, status bar and preference changes are put back at
// device_close, and the camera feed stops there. Routes, notifications and permission resets carry
// no such promise.
const std::vector<ControlTool>& conditions() {
    static const std::vector<ControlTool> tools = [] {
        // atMs counts from the start of the route and not from the previous point. Points at 0,
        // 10000 and 15000 mean ten seconds for the first leg and five for the second. All three
        // members are required in each point. The time order is stated in the description only, as
        // a schema of this kind can't compare neighbouring items.
        JSONValue routePoints = JSONValue::object({
            {"type", "array"},
            {"description", "In time order."},
            {"items", JSONValue::object({
                          {"type", "object"},
                          {"required", build::strings({"latitude", "longitude", "atMs"})},
                          {"properties", JSONValue::object({
                                             {"latitude", number("-90 to 90.")},
                                             {"longitude", number("-180 to 180.")},
                                             {"atMs", number("Milliseconds from the start.")},
                                         })},
                      })},
        });
        // The value travels as text and type says how to read it, so an integer 42 is sent as type
        // "int" with value "42". The five type names are given as description text and not as an
        // enum, so the schema doesn't limit type to them. The four required members matter only
        // when set is present.
        JSONValue preferenceToSet = JSONValue::object({
            {"type", "object"},
            {"required", build::strings({"domain", "key", "type", "value"})},
            {"properties", JSONValue::object({
                               {"domain", text("Preferences file or domain.")},
                               {"key", text("Key.")},
                               {"type", text("int, long, float, bool or string.")},
                               {"value", text("Value, as text.")},
                           })},
        });
        // Several entries choose their mode by what is left out, which is why those arguments are
        // not required: device_preferences without set reads, device_shortcut without run lists,
        // and device_camera without source stops the feed. Making any of them required would
        // remove that mode. The condition names come from ControlNetworkCondition in declaration
        // order, so a new value there appears in the schema without an edit here. animationScale
        // multiplies duration and not speed: at 10 a 250 ms animation takes 2500 ms.
        return std::vector<ControlTool>{
            {"device_environment",
             "Set accessibility, display, animation, locale and time zone overrides. Put back at "
             "device_close.",
             acting({
                 {"fontScale", number("0.5 to 4.")},
                 {"displayDensity", number("Android density, or the nearest on iOS.")},
                 {"boldText", flag("Bold text.")},
                 {"invertColors", flag("Invert colors.")},
                 {"highContrast", flag("High contrast.")},
                 {"reduceMotion", flag("Reduce motion.")},
                 {"animationScale", number("1 is normal, 10 is ten times slower, 0 is off.")},
                 {"colorFilter", oneOf({"none", "deuteranomaly", "protanomaly", "tritanomaly", "grayscale"},
                                       "Color filter.")},
                 {"locale", text("Such as fr_FR.")},
                 {"timeZone", text("Such as Asia/Kolkata.")},
                 {"reset", flag("Put everything back now.")},
             })},
            {"device_network", "Set a network condition. Put back at device_close.",
             acting({{"condition", oneOf(build::rawValuesOf<ControlNetworkCondition>(), "Which.")}},
                    {"condition"})},
            {"device_route", "Move the simulated location along a route, or stop.",
             acting({{"points", routePoints}, {"stop", flag("Stop a route in progress.")}})},
            {"device_notify", "Deliver a notification to an app.",
             acting(
                 {
                     {"app", text(build::appId)},
                     {"title", text("Title.")},
                     {"body", text("Body.")},
                     {"data", build::stringMap("Extras, as strings.")},
                 },
                 {"app", "title", "body"})},
            {"device_permission_reset", "Reset all of an app's permissions.",
             acting({{"app", text(build::appId)}}, {"app"})},
            {"device_status_bar", "Override the status bar for clean captures. Put back at device_close.",
             acting({
                 {"time", text("Such as 9:41.")},
                 {"batteryPercent", number("0 to 100.")},
                 {"charging", flag("Charging.")},
                 {"wifiBars", number("0 to 4.")},
                 {"cellBars", number("0 to 4.")},
                 {"hideNotifications", flag("Hide notification icons.")},
                 {"reset", flag("Put it back now.")},
             })},
            {"device_files", "List files on the device or in an app's container.",
             reading({{"path", text("Path to list.")}, {"app", text(build::inAppContainer)}}, {"path"})},
            {"device_preferences",
             "Read an app's UserDefaults or SharedPreferences, or set one. A changed value goes back at "
             "device_close.",
             acting({{"app", text(build::appId)}, {"set", preferenceToSet}}, {"app"})},
            {"device_shortcut", "List an app's shortcuts, or run one.",
             acting({{"app", text(build::appId)}, {"run", text("Which to run. Leave out to list.")}},
                    {"app"})},
            {"device_camera",
             "Feed a camera of this computer to the device, or stop with no source. Stopped at device_close.",
             acting({{"source", text("The name of a camera of this computer.")}})},
            {"device_audit",
             "Check the screen for accessibility problems: missing labels, small targets, duplicate labels, "
             "covered "
             "and off-screen controls.",
             reading({})},
        };
    }();
    return tools;
}

} // namespace obrisk::ControlTools
