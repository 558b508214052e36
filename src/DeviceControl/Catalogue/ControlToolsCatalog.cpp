// The lifecycle, screen, input, apps and state tool lists.

#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Catalogue/ControlToolsImpl.h"
#include "DeviceControl/Protocol/ControlKey.h"

namespace obrisk::ControlTools {

namespace {

// Key names come from the key type itself so that a new key shows up here;
// "siri" and "mute" are pressed through other paths and are listed after them.
Names keyNames() {
    // rawValuesOf returns a new vector in the declaration order of ControlKey, so the appends
    // below change this copy and not the type. If the type declared just a and b, the result would
    // be a, b, siri, mute. This is the order passed to oneOf for the key argument of device_press.
    Names names = build::rawValuesOf<ControlKey>();
    // These two names are bare strings with no link to ControlKey, so the compiler can't notice a
    // misspelling or a rename elsewhere. Nothing removes duplicates either: if ControlKey gained a
    // value spelled siri while this line stayed, the name would be listed twice.
    names.emplace_back("siri");
    names.emplace_back("mute");
    return names;
}

} // namespace

// Describes the tools that find, boot, lease, open and stop devices, the perfprobe tools, and the
// batch and pair calls that run other tools. The descriptions imply an order between calls that
// nothing here enforces: device_close ends what device_open began, device_release gives back what
// device_lease took, and device_pair_stop undoes device_pair_start. Keep the wording of such
// partners in step, because a caller learns the order from it. One example is owner in
// device_open, which only makes sense together with linger in device_close.
const std::vector<ControlTool>& lifecycle() {
    // The two nested schemas are built before the list that uses them. If anything in the lambda
    // throws, such as a failed allocation, the static counts as uninitialised and the next call
    // runs the lambda again, so a caller never receives a half-built list.
    static const std::vector<ControlTool> tools = [] {
        // Becomes the perfprobe argument that is itself called "required", which is a property
        // name there and not the schema keyword of the same spelling. Leaving the argument out is
        // allowed, but an empty array is not. ["push"] fits, [] breaks minItems, [""] breaks
        // minLength, and a list of 33 IDs breaks maxItems.
        JSONValue requiredCapabilities = JSONValue::object({
            {"type", "array"},
            {"description",
             JSONValue("Capability IDs to check in preflight or verify, or preserve in Lean, such as "
                       "push or files-recents.")},
            {"minItems", 1},
            {"maxItems", 32},
            {"items", JSONValue::object({{"type", "string"}, {"minLength", 1}, {"maxLength", 64}})},
        });
        // Only method is required here, unlike the steps of device_flow_save, which need params as
        // well. So {"method": "device_foreground"} is a complete batch call but not a complete
        // flow step. params is described just as an object, which means this schema can't reject
        // wrong arguments for the inner tool. The limit of 64 is likewise text in the description,
        // with no maxItems behind it.
        JSONValue batchCalls = JSONValue::object({
            {"type", "array"},
            {"description", "Up to 64 calls."},
            {"items",
             JSONValue::object({
                 {"type", "object"},
                 {"required", build::strings({"method"})},
                 {"properties", JSONValue::object({{"method", text("A tool name.")},
                                                   {"params", build::objectOnly("That tool's arguments.")}})},
             })},
        });
        // The helper used is no sign that a tool leaves the device unchanged: device_boot,
        // device_shutdown and device_erase are all built with reading. Entries that don't address
        // one given device call schema directly, and device_batch then declares a deviceId of its
        // own as a fallback for its calls. Rules between arguments exist only as text. perfprobe
        // requires just action, so apply without expect, or set-list without setPath, still
        // matches the schema. In the same way, device_boot says to omit profile when snapshot or
        // managedOnly is used, yet the schema accepts them together.
        return std::vector<ControlTool>{
            {"device_list", "List iOS Simulators, wired iPhones, Android Emulators and Android phones.",
             schema({}, {}, true)},
            {"device_capabilities",
             "What a device can do. Tools it can't answer `unsupported` with the same reason every time.",
             reading({})},
            {"device_boot",
             "Boot a virtual device. Lean and Headless may create a separate AVD. Returns deviceId.",
             reading({
                 {"profile",
                  oneOf({"standard", "lean", "headless", "slim"},
                        "Android uses the saved profile by default. Lean keeps mirroring. Headless uses "
                        "ATD without picture or OCR. slim is the compatibility alias.")},
                 {"snapshot",
                  text("Start a stopped managed Lean AVD from this saved snapshot, replacing current "
                       "guest state. Omit profile when using this option.")},
                 {"managedOnly",
                  flag("Start this exact stopped Obrisk-managed AVD with its saved tuning. Omit "
                       "profile. Returns readiness, serial and boot ID.")},
             })},
            {"device_shutdown", "Stop a simulator or emulator. Not for physical phones.", reading({})},
            {"device_erase", "Erase a simulator. The person is always asked.", reading({})},
            {"perfprobe",
             "Measure virtual-device memory, inspect storage, or manage virtual-perfprobe settings.",
             reading(
                 {
                     {"action",
                      oneOf(
                          {"status",       "measure",         "measure-processes",
                           "guest-memory", "guest-cpu",       "guest-health",
                           "guest-watch",  "guest-reconcile", "guest-restore",
                           "set-list",     "storage",         "preflight",
                           "verify",       "preview",         "apply",
                           "preview-live", "apply-live",      "clone-preview",
                           "clone-repair", "clone-restore",   "clone-finalize"},
                          "Measure processes includes the selected runtime's per-process footprint in the "
                          "same "
                          "sample. Verify compares the iOS profile with saved and live overrides. Preflight "
                          "checks "
                          "required capabilities. Set list inventories an explicitly enrolled iOS simulator "
                          "set. "
                          "Guest CPU samples threads inside a running Android emulator. Guest watch checks a "
                          "running Obrisk-managed Android emulator. Guest reconcile reapplies settings that "
                          "returned to their receipt originals. Guest restore uses the receipt to restore "
                          "original "
                          "settings on an explicit running managed emulator. Clone actions require two "
                          "exact, "
                          "shut-down iOS simulators. Clone finalize permanently removes the recovery copies "
                          "after "
                          "verifying the repair.")},
                     {"sourceDeviceId",
                      text("Exact source simulator ID for clone actions. deviceId names its clone.")},
                     {"profile",
                      oneOf({"lean", "stock", "applied"},
                            "Profile for preview, apply, or verify. Applied verifies the profile in the "
                            "local receipt. Stock apply restores Obrisk's recorded originals.")},
                     {"expect",
                      text("The exact preview token. Required for apply, apply-live, guest-reconcile, and "
                           "clone-repair. For clone-finalize use finalize_expect from clone-preview.")},
                     {"reconcile",
                      flag("For Lean preview and apply. Reapply only missing disables that can be "
                           "reconciled with the saved receipt. Requires an explicit deviceId.")},
                     {"setPath",
                      text("Absolute path to an existing CoreSimulator device set. Required for set-list. "
                           "Profile calls in that set require its exact deviceId and setIdentity.")},
                     {"setIdentity", text("Directory identity returned by set-list. Required with setPath on "
                                          "an iOS profile call.")},
                     {"required", requiredCapabilities},
                 },
                 {"action"})},
            {"perfprobe_fleet", "Read host memory and CPU by running virtual device and process.",
             schema({}, {}, true)},
            {"device_open", "Open a granted session for this connection; shares the live window session.",
             reading(
                 {{"owner", text("Optional name for the caller. A later open with the same owner resumes a "
                                 "device that device_close kept warm.")}})},
            {"device_close", "Close after confirmed teardown. linger keeps an owned virtual session warm.",
             reading({{"linger", flag("Keep a virtual device warm for this owner's next call.")}})},
            {"device_lease",
             "Lease a warm simulator or emulator for this connection, booting one when needed.",
             schema(
                 {
                     {"platform", oneOf({"iOS", "android"}, "Virtual-device platform.")},
                     {"name", text("Optional device name to match.")},
                     {"profile", text("Optional configured pool profile.")},
                     {"waitSeconds", number("Maximum time to wait when the pool is busy. Default 0.")},
                 },
                 {"platform"}, true)},
            {"device_release",
             "Release this connection's pool lease after confirmed teardown. Warm devices may stay booted.",
             reading({})},
            {"device_batch", "Run several calls in one round trip, stopping at the first error.",
             schema(
                 {{"deviceId", text("Used by any call that doesn't give its own.")}, {"calls", batchCalls}},
                 {"calls"}, true)},
            {"device_pair_start",
             "Start one iOS simulator and one Android emulator together in Lean, show both, and open both "
             "for this "
             "connection.",
             schema({}, {}, true)},
            {"device_pair_stop", "Stop the pair's two devices and restore what Lean changed.",
             schema({}, {}, true)},
            {"device_pair_call",
             "Run one tool on the iOS and the Android device at once. Answers with both results; acting "
             "tools settle "
             "by default.",
             schema(
                 {
                     {"method", text("A tool name, such as device_tap, device_snapshot or device_batch.")},
                     {"params", build::objectOnly("That tool's arguments for both devices. Omit deviceId.")},
                     {"ios", build::objectOnly("Arguments that differ on iOS, such as app or selector.")},
                     {"android", build::objectOnly("Arguments that differ on Android.")},
                 },
                 {"method"}, true)},
        };
    }();
    // The vector is const and is not touched after it has been built, so references to its entries
    // stay valid until static objects are destroyed at program exit. A caller that wants to filter
    // or extend the list has to copy it first.
    return tools;
}

// Describes the tools that observe a device: pictures, recordings, the UI tree, and searching or
// waiting on it. Two kinds of lookup meet here. Selectors match elements of the tree, while the
// text argument of device_wait matches what OCR reads from the picture. Refs from device_snapshot
// last only until the next tree is returned, so a caller can't collect refs from two snapshots and
// use both sets.
const std::vector<ControlTool>& screenAndTree() {
    static const std::vector<ControlTool> tools = [] {
        // ocrOptions() is merged into both device_snapshot and device_wait, so a change to that
        // group alters both schemas, and a new argument in either entry needs a name the group
        // doesn't already use. device_wait has no required list because its condition may come
        // from selector, text or query, which also means the schema accepts a call with no
        // condition. Defaults are stated in description strings only; editing one changes what
        // callers are told and no behaviour. With the stated values, a wait of 5000 ms polled
        // every 100 ms allows about 50 checks.
        return std::vector<ControlTool>{
            {"device_screenshot", "The screen as an image.",
             reading({
                 {"format", oneOf({"jpeg", "png"}, "Default jpeg.")},
                 {"maxEdge", number("Preview longest edge. Default JPEG 960; PNG full size, lossless.")},
                 {"quality", number("JPEG quality 0 to 1. Default 0.5.")},
                 {"path", text("Save full resolution to this absolute path on this computer.")},
             })},
            {"device_record_start", "Start recording the screen to a video file.",
             reading({{"path", text("Absolute path of the file to write.")}}, {"path"})},
            {"device_record_stop", "Stop recording. Answers with the file's path.", reading({})},
            {"device_snapshot",
             "The UI tree, with refs valid until the next tree is returned. Coordinates are fractions of the "
             "screen.",
             reading(
                 unite(ocrOptions(),
                       Arguments{
                           {"interactiveOnly", flag("Only what can be acted on. Much smaller.")},
                           {"format", oneOf({"tree", "text"},
                                            "Default text: one line per element. tree returns full data.")},
                       }))},
            {"device_find", "Find elements matching a selector, from a live read of the tree.",
             reading({{"selector", selector()}, {"limit", number("Most matches to return. Default 50.")}},
                     {"selector"})},
            {"device_wait", "Wait until a selector or text is present or absent. Runs out as timedOut.",
             reading(unite(ocrOptions(),
                           Arguments{
                               {"selector", selector()},
                               {"text", text("OCR text condition, ignoring case. Use selector.text for "
                                             "accessibility.")},
                               {"query", text("Alias for OCR text.")},
                               {"match", oneOf({"exact", "contains"}, "Default contains.")},
                               {"state", oneOf({"present", "absent"}, "Default present.")},
                               {"timeoutMs", number("Default 5000, at most 120000.")},
                               {"pollMs", number("Default 100.")},
                           }))},
        };
    }();
    return tools;
}

// Describes the tools that touch, scroll and type. All of them are built with acting, and most of
// the gestures reuse target(), so that a selector or a point is given the same way in each. A new
// way to address a point belongs in target(), where tap, long press, pinch and both ends of a
// swipe pick it up together.
const std::vector<ControlTool>& input() {
    // keyNames() and the argument helpers run while this static is being initialised. None of them
    // may call input() in turn, directly or through another function, because re-entering the
    // initialisation of a local static is undefined behaviour.
    static const std::vector<ControlTool> tools = [] {
        // Wraps the target() arguments in a nested object, because a swipe needs two targets and
        // their names would collide at the top level. A call therefore reads {"from": {"x": 0.5,
        // "y": 0.8}, "to": {"x": 0.5, "y": 0.2}}. The nested object has no required list, so the
        // schema makes from and to mandatory but leaves it to the description to say that each
        // needs a selector or both coordinates.
        auto endpoint = [](std::string_view description) {
            return JSONValue::object({{"type", "object"},
                                      {"description", JSONValue(description)},
                                      {"properties", JSONValue(target())}});
        };
        // device_pinch requires only scale, since without a target it works around the center of
        // the screen. device_scroll requires direction, whereas device_scroll_to treats it as
        // optional with down as the default, so arguments can't be moved from one to the other
        // unchanged. device_type requires text but accepts an empty string, which together with
        // clear empties the field. For modifiers the oneOf sits under items, so each array element
        // is checked against the four names; placed on the array itself it would compare the whole
        // array with a single name.
        return std::vector<ControlTool>{
            {"device_tap", "Tap a selector or a point.", acting(target())},
            {"device_long_press", "Press and hold a selector or a point.",
             acting(unite(target(), Arguments{{"milliseconds", number("Default 600.")}}))},
            {"device_swipe", "Swipe from one selector or point to another.",
             acting(
                 {
                     {"from", endpoint("A selector, or x and y.")},
                     {"to", endpoint("A selector, or x and y.")},
                     {"milliseconds", number("Default 250.")},
                 },
                 {"from", "to"})},
            {"device_pinch",
             "Two fingers apart (scale above 1) or together, around a selector, a point or the screen's "
             "center.",
             acting(unite(target(), Arguments{{"scale", number("0.1 to 10.")},
                                              {"milliseconds", number("Default 300.")}}),
                    {"scale"})},
            {"device_scroll",
             "Scroll the screen or an element one step. With until, keep going until that selector is on "
             "screen.",
             acting(
                 {
                     {"direction",
                      oneOf({"up", "down", "left", "right"}, "Which way the content moves into view.")},
                     {"selector", selector()},
                     {"until", selector()},
                     {"distance", number("Fraction of the region one swipe covers. Default 0.5.")},
                     {"maxSwipes", number("With until. Default 12.")},
                 },
                 {"direction"})},
            {"device_type", "Type text into the focused field, or tap a selector first.",
             acting(
                 {
                     {"text", text("What to type, including empty.")},
                     {"selector", selector()},
                     {"clear", flag("Clear a uniquely focused accessible field before typing.")},
                     {"submit", flag("Press enter after typing.")},
                 },
                 {"text"})},
            {"device_press", "Press a named key.",
             acting(
                 {
                     {"key", oneOf(keyNames(),
                                   "Named the same on every device; unavailable keys report unsupported.")},
                     {"count", number("Repeat 1 to 100 times. Default 1.")},
                     {"modifiers", JSONValue::object({{"type", "array"},
                                                      {"items", oneOf({"shift", "control", "alt", "command"},
                                                                      "Held modifiers.")}})},
                 },
                 {"key"})},
        };
    }();
    return tools;
}

// Describes the tools that list, install, start and stop apps. Apart from device_install, which
// takes a local file, and device_open_url, which takes a URL, the entries that act identify the
// app through one argument called app, described by the shared build::appId text. Keeping that
// name and text the same lets a caller carry an identifier from one tool to the next.
const std::vector<ControlTool>& apps() {
    static const std::vector<ControlTool> tools = [] {
        // device_launch needs only app. Its environment argument leaves the variable names open
        // through additionalProperties and constrains just the values, because the names can't be
        // known in advance. Launch arguments use an array instead, since their order and any
        // repeats matter: ["-a", "1", "-a", "2"] could not be expressed as an object with unique
        // member names.
        return std::vector<ControlTool>{
            {"device_apps", "Installed apps.", reading({})},
            {"device_install", "Install an .app, .ipa or .apk from a local path.",
             acting({{"path", text("Absolute local path.")}}, {"path"})},
            {"device_uninstall", "Uninstall an app.", acting({{"app", text(build::appId)}}, {"app"})},
            {"device_launch", "Launch an app.",
             acting(
                 {
                     {"app", text(build::appId)},
                     {"environment",
                      JSONValue::object({{"type", "object"}, {"additionalProperties", bareText()}})},
                     {"language", text("App launch language.")},
                     {"locale", text("App launch locale.")},
                     {"arguments", build::stringArray("Launch arguments.")},
                 },
                 {"app"})},
            {"device_terminate", "Stop an app.", acting({{"app", text(build::appId)}}, {"app"})},
            {"device_open_url", "Open a URL or deep link.",
             acting({{"url", text("An absolute URL.")}}, {"url"})},
            {"device_foreground", "The app in front.", reading({})},
        };
    }();
    return tools;
}

// Describes the tools that read or change device state outside the UI: logs, clipboard,
// orientation, appearance, location, permissions and files. Unlike several entries in
// conditions(), none of the descriptions here promises to put a changed value back at
// device_close, so a caller who needs the earlier state has to restore it.
const std::vector<ControlTool>& state() {
    static const std::vector<ControlTool> tools = [] {
        // device_permission requires granted as well, so revoking has to be said outright:
        // {"granted": false} meets the requirement, because a required check looks for presence
        // and not for a true value. device_push_file and device_pull_file use the same argument
        // names in opposite directions. localPath is the source of a push and the destination of a
        // pull, and path is the device side in both. With app given, path is relative to that
        // app's container. In device_logs, limit counts lines left after filtering, so a narrow
        // filter doesn't use up the 200 on lines it drops.
        return std::vector<ControlTool>{
            {"device_logs", "Recent log lines.",
             reading({
                 {"sinceMs", number("Only lines after this time, in milliseconds since 1970.")},
                 {"app", text("Only this app.")},
                 {"limit", number("Newest lines kept after filters. Default 200, at most 5000.")},
                 {"level", oneOf({"debug", "info", "warning", "error", "fault"}, "This level and above.")},
                 {"contains",
                  text("Words that must all appear, -word to exclude, /regex/, case-insensitive.")},
                 {"process", text("Only this process name.")},
                 {"excludeProcess", build::stringArray("Process names to drop.")},
             })},
            {"device_clipboard_get", "Read the clipboard.", reading({})},
            {"device_clipboard_set", "Write the clipboard.",
             acting({{"text", text("What to put there.")}}, {"text"})},
            {"device_orientation", "Rotate the device.",
             acting(
                 {{"orientation", oneOf({"portrait", "landscapeLeft", "portraitUpsideDown", "landscapeRight"},
                                        "Which way up.")}},
                 {"orientation"})},
            {"device_appearance", "Light or dark mode.",
             acting({{"appearance", oneOf({"light", "dark"}, "Which.")}}, {"appearance"})},
            {"device_location", "Set a simulated location.",
             acting({{"latitude", number("-90 to 90.")}, {"longitude", number("-180 to 180.")}},
                    {"latitude", "longitude"})},
            {"device_permission", "Grant or revoke an app's permission.",
             acting(
                 {
                     {"permission", text("Such as camera or location.")},
                     {"app", text(build::appId)},
                     {"granted", flag("Grant or revoke.")},
                 },
                 {"permission", "app", "granted"})},
            {"device_push_file", "Copy a local file to the device.",
             acting(
                 {
                     {"localPath", text("Absolute local path.")},
                     {"path", text("Path on the device.")},
                     {"app", text(build::inAppContainer)},
                 },
                 {"localPath", "path"})},
            {"device_pull_file", "Copy a file from the device.",
             acting(
                 {
                     {"localPath", text("Absolute local path to write.")},
                     {"path", text("Path on the device.")},
                     {"app", text(build::inAppContainer)},
                 },
                 {"localPath", "path"})},
        };
    }();
    return tools;
}

} // namespace obrisk::ControlTools
