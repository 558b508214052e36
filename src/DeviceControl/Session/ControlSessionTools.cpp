// Which family serves a tool, and the device audit.

#include "DeviceControl/Screen/ControlAudit.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"

#include <set>
#include <string>

namespace obrisk {

namespace {

using Names = std::set<std::string, std::less<>>;

// Tools of the utility family beyond the controller's own utilities.
const Names& utilityFamily() {
    // Built on the first call and shared from then on; the three extra names go into a copy, so
    // the controller's own set stays as it is.
    static const Names names = [] {
        Names all = ControlUtilities::tools();
        all.insert({"device_double_tap", "device_drag", "device_wait_seconds"});
        return all;
    }();
    return names;
}

// device_wait belongs here even when it waits for text: ControlSessionText::call has no branch for
// it and would treat it as a find.
const Names& readingTools() {
    static const Names names{"device_screenshot", "device_snapshot",   "device_find",
                             "device_wait",       "device_logs",       "device_clipboard_get",
                             "device_apps",       "device_foreground", "device_record_start",
                             "device_record_stop"};
    return names;
}

const Names& inputTools() {
    static const Names names{"device_tap",    "device_long_press", "device_swipe", "device_pinch",
                             "device_scroll", "device_type",       "device_press"};
    return names;
}

// Keep in step with ControlSessionText::call, which serves any name other than device_ocr and
// device_tap_text as a find; a name added only here would silently become one.
const Names& ocrTools() {
    static const Names names{"device_ocr", "device_find_text", "device_tap_text"};
    return names;
}

const Names& agentVerbs() {
    static const Names names{"device_fill", "device_scroll_to", "device_handle_alert", "device_go_back",
                             "device_hide_keyboard"};
    return names;
}

} // namespace

// The sets are asked in turn and the first that holds the name wins, so a name in two sets goes to
// the earlier family. Whole names are compared: device_tap among the input tools does not catch
// device_tap_text.
boost::asio::awaitable<ControlReply> ControlSession::route(std::string tool, ControlArgs args,
                                                           ControlMeter& meter, CallContext context) {
    // `tool` and `args` are moved only inside the branch that is taken, which always returns, so
    // the later tests still see an intact name.
    if (utilityFamily().contains(tool)) {
        co_return co_await utilityCall(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (ControlSessionDiagnostics::webTools().contains(tool)) {
        co_return co_await webCall(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (readingTools().contains(tool)) {
        co_return co_await reading_.call(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (inputTools().contains(tool)) {
        co_return co_await input(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (ocrTools().contains(tool)) {
        co_return co_await text_.call(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (tool == "device_flow_save") {
        co_return co_await flowSave(std::move(args), meter, std::move(context));
    }
    if (tool == "device_flow_run") {
        co_return co_await flowRun(std::move(args), meter, std::move(context));
    }
    if (agentVerbs().contains(tool)) {
        co_return co_await agentVerb(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (tool == "device_audit") {
        co_return co_await audit(meter, std::move(context));
    }
    if (ControlSessionDiagnostics::conditionTools().contains(tool)) {
        co_return co_await conditions(std::move(tool), std::move(args), meter, std::move(context));
    }
    // Everything not claimed above ends here, unknown names included, so route itself never
    // refuses a tool; `change` gets the name and has to tell them apart.
    co_return co_await change(std::move(tool), std::move(args), meter, std::move(context));
}

// The session passes itself along by reference, so it has to stay alive until the awaited call is
// done.
boost::asio::awaitable<ControlReply> ControlSession::webCall(std::string tool, ControlArgs args,
                                                             ControlMeter& meter, CallContext context) {
    co_return co_await diagnostics_->webCall(*this, std::move(tool), std::move(args), meter,
                                             std::move(context));
}

boost::asio::awaitable<ControlReply> ControlSession::conditions(std::string tool, ControlArgs args,
                                                                ControlMeter& meter, CallContext context) {
    co_return co_await diagnostics_->conditions(*this, std::move(tool), std::move(args), meter,
                                                std::move(context));
}

// Audits a new reading rather than the latest published tree, so the findings describe the screen
// at the time of the call.
boost::asio::awaitable<ControlReply> ControlSession::audit(ControlMeter& meter, CallContext context) {
    ControlTree tree = co_await trees_.capture(meter, false, std::move(context));
    // Publishes a copy, as the tree is still needed below. This makes refs of the generation
    // reported as "snapshot" resolvable, unless a newer tree has been published already.
    trees_.publish(tree);
    auto findings = ControlAudit::findings(tree);
    // Entries of a braced list are evaluated left to right, so the size is read before `findings`
    // is moved; putting "count" last would count a moved-from list.
    JSONObject reply{{"snapshot", JSONValue(tree.generation())},
                     {"count", JSONValue(findings.size())},
                     {"findings", JSONValue(std::move(findings))}};
    co_return ControlReply{JSONValue(std::move(reply)), {}};
}

} // namespace obrisk
