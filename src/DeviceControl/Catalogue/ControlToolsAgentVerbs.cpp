// Higher-level verbs that let an agent work an app without reading the tree for every step.

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Catalogue/ControlToolsImpl.h"

namespace obrisk::ControlTools {

// Builds the list of tools that wrap several device steps in one call: filling and checking a
// field, scrolling until a selector shows, answering an alert, going back, hiding the keyboard,
// and saving or replaying a flow. Each entry joins a name and a description to an argument schema
// made by acting or reading, so the code describes verbs and performs none of them. The list is
// built on the first call and the same vector is returned from then on. The two flow entries
// belong together: device_flow_run looks up a flow by the app and name that device_flow_save was
// given.
const std::vector<ControlTool>& agentVerbs() {
    // The lambda runs once, when control first reaches this line, and C++ makes concurrent first
    // callers wait until it has finished.
    static const std::vector<ControlTool> tools = [] {
        // Every step must carry both method and params, so a tool without arguments still needs an
        // empty object: {"method": "x", "params": {}} fits this shape and {"method": "x"} does
        // not. The range of 1 to 64 and the {parameter: name} form are stated in the description
        // only; the schema itself accepts an array of any length and any object as params.
        JSONValue flowCalls = JSONValue::object({
            {"type", "array"},
            {"description", JSONValue("1 to 64 {method, params} calls with persistent selectors. Text uses "
                                      "{parameter: name}.")},
            {"items", JSONValue::object({
                          {"type", "object"},
                          {"properties", JSONValue::object({
                                             {"method", text("An allowed replay tool.")},
                                             {"params", JSONValue::object({{"type", "object"}})},
                                         })},
                          {"required", build::strings({"method", "params"})},
                      })},
        });
        // The list after an entry's arguments names the required ones. device_fill requires text
        // even though it may be empty, so clearing a field is an explicit empty string and not an
        // omitted argument. device_handle_alert has no such list because a call with neither
        // action nor button is the documented way to just read the alert. With its stated
        // defaults, device_scroll_to covers at most 12 swipes of 0.5, or 6 region lengths.
        return std::vector<ControlTool>{
            {"device_fill",
             "Focus a field, clear it, type and verify its value. Fails if any stage did not take.",
             acting(
                 {
                     {"selector", selector()},
                     {"text", text("Replacement value, including empty to clear.")},
                     {"sensitive",
                      flag("Omit the field value from the result. Parameterize this value in saved flows.")},
                     {"timeoutMs",
                      number(
                          "Total time for focus, clear and verify together. Default 5000, at most 30000.")},
                 },
                 {"selector", "text"})},
            {"device_scroll_to",
             "Scroll until a persistent selector is on screen. Stops at unchanged content or the swipe "
             "limit; notFound "
             "reports swipes.",
             acting(
                 {
                     {"selector", selector()},
                     {"within", selector()},
                     {"direction", oneOf({"up", "down", "left", "right"}, "Default down.")},
                     {"distance", number("Fraction of region per swipe. Default 0.5.")},
                     {"maxSwipes", number("Default 12, at most 100.")},
                 },
                 {"selector"})},
            {"device_handle_alert",
             "Read an accessible app or system alert and list its buttons. Acts only when action or button "
             "is "
             "explicitly provided. An exact button label also works where the platform marks no alert, as "
             "with "
             "in-app alerts on the iOS simulator; the answer warns when it did.",
             acting({
                 {"action", oneOf({"accept", "dismiss"},
                                  "Choose an unambiguous known button. Use button for other labels.")},
                 {"button", text("Exact button label, ignoring case. Give this or action.")},
             })},
            {"device_go_back", "Navigate back where the target supports a semantic back action.", acting({})},
            {"device_hide_keyboard",
             "Hide a keyboard only when the controller can distinguish it from app navigation.", acting({})},
            {"device_flow_save",
             "Save named selector-based tool calls per app. Typed values must be runtime parameter "
             "references; no "
             "literal text is stored.",
             reading(
                 {
                     {"app", text(build::appId)},
                     {"name", text("Flow name using letters, digits, dot, underscore or hyphen.")},
                     {"calls", flowCalls},
                 },
                 {"app", "name", "calls"})},
            {"device_flow_run",
             "Replay a saved flow without a model. Validate the app and each selector, stop on first failure "
             "with "
             "screen text and step timings.",
             reading(
                 {
                     {"app", text(build::appId)},
                     {"name", text("Saved flow name.")},
                     {"parameters", build::stringMap("Runtime text parameters. Never saved.")},
                 },
                 {"app", "name"})},
        };
    }();
    return tools;
}

} // namespace obrisk::ControlTools
