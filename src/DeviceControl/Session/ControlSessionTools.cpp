// Which family serves a tool, the device audit, and the acting wrapper every verb that touches the
// device runs in.

#include "DeviceControl/Screen/ControlAudit.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"

#include <chrono>
#include <set>
#include <string>

namespace obrisk {

namespace {

using Names = std::set<std::string, std::less<>>;

// Tools of the utility family beyond the controller's own utilities.
const Names& utilityFamily() {
    static const Names names = [] {
        Names all = ControlUtilities::tools();
        all.insert({"device_double_tap", "device_drag", "device_wait_seconds"});
        return all;
    }();
    return names;
}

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

const Names& ocrTools() {
    static const Names names{"device_ocr", "device_find_text", "device_tap_text"};
    return names;
}

const Names& agentVerbs() {
    static const Names names{"device_fill", "device_scroll_to", "device_handle_alert", "device_go_back",
                             "device_hide_keyboard"};
    return names;
}

std::chrono::milliseconds millis(std::int64_t count) {
    return std::chrono::milliseconds(count);
}

// A member read as a string when it is one; absent otherwise.
std::optional<std::string> stringMember(const JSONObject& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->second.asString()) {
        return std::nullopt;
    }
    return *found->second.asString();
}

} // namespace

boost::asio::awaitable<ControlReply> ControlSession::route(std::string tool, ControlArgs args,
                                                           ControlMeter& meter, CallContext context) {
    if (utilityFamily().contains(tool)) {
        co_return co_await utilityCall(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (ControlSessionDiagnostics::webTools().contains(tool)) {
        co_return co_await webCall(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (readingTools().contains(tool)) {
        co_return co_await read(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (inputTools().contains(tool)) {
        co_return co_await input(std::move(tool), std::move(args), meter, std::move(context));
    }
    if (ocrTools().contains(tool)) {
        co_return co_await ocrCall(std::move(tool), std::move(args), meter, std::move(context));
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
    co_return co_await change(std::move(tool), std::move(args), meter, std::move(context));
}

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

boost::asio::awaitable<ControlReply> ControlSession::audit(ControlMeter& meter, CallContext context) {
    ControlTree tree = co_await capture(meter, false, std::move(context));
    publish(tree);
    auto findings = ControlAudit::findings(tree);
    JSONObject reply{{"snapshot", JSONValue(tree.generation())},
                     {"count", JSONValue(findings.size())},
                     {"findings", JSONValue(std::move(findings))}};
    co_return ControlReply{JSONValue(std::move(reply)), {}};
}

boost::asio::awaitable<ControlReply> ControlSession::acting(ControlArgs args, ControlMeter& meter, Body body,
                                                            CallContext context) {
    // Every settle argument is checked, even without "settle": a bad one fails before the gate.
    const bool settling = args.boolean("settle", false);
    ControlSettleOptions options;
    options.poll = millis(args.integer("settlePollMs", 50, 10, 5000));
    options.quiet = millis(args.integer("settleQuietMs", 300, 0, 30000));
    options.timeout = millis(args.integer("settleTimeoutMs", 5000, 0, 60000));

    // Empty when the caller already holds the gate (it is not reentrant).
    ControlGate::Hold hold;
    if (!args.holdsActionGate) {
        auto queuedSince = clock_.now();
        hold = co_await gate_.enter();
        meter.addQueued(clock_.now() - queuedSince);
    }
    JSONObject reply = co_await actingHeld(settling, options, meter, std::move(body), std::move(context));
    co_return ControlReply{JSONValue(std::move(reply)), {}};
}

boost::asio::awaitable<JSONObject> ControlSession::actingHeld(bool settling, ControlSettleOptions options,
                                                              ControlMeter& meter, Body body,
                                                              CallContext context) {
    co_await awaitStillPicture(context);

    std::optional<ControlTree> baseline;
    std::optional<JSONValue> baselineFailure;
    if (settling) {
        if (strandState_.latest) {
            baseline = strandState_.latest;
        } else {
            std::exception_ptr failure;
            try {
                baseline = co_await capture(meter, false, context);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && isCancellation(failure)) {
                std::rethrow_exception(failure);
            }
            if (failure) {
                baselineFailure = settleFailure(failure);
            }
        }
    }

    auto preInputFrame = co_await timed(meter, controller_->frameIdentity());

    JSONValue value;
    std::exception_ptr failure;
    try {
        value = co_await body(baseline);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        noteInput(failure, std::move(preInputFrame));
        std::rethrow_exception(failure);
    }
    noteInput(nullptr, std::move(preInputFrame));

    JSONObject reply;
    if (auto* object = value.asObject()) {
        reply = std::move(*object);
    }
    if (!settling) {
        co_return reply;
    }
    JSONValue settled =
        co_await settle(std::move(baseline), std::move(baselineFailure), options, meter, std::move(context));
    reply.insert_or_assign("settle", std::move(settled));
    co_return refreshResultNode(std::move(reply));
}

JSONObject ControlSession::refreshResultNode(JSONObject reply) const {
    auto found = reply.find("node");
    if (found == reply.end() || !strandState_.latest) {
        return reply;
    }
    const JSONObject* old = found->second.asObject();
    const ControlNode* match = nullptr;
    int count = 0;
    if (old && !old->empty()) {
        auto role = stringMember(*old, "role");
        auto id = stringMember(*old, "id");
        auto label = stringMember(*old, "label");
        auto nativeClass = stringMember(*old, "class");
        for (const ControlNode* node : strandState_.latest->nodes()) {
            if (role && *role == node->role && id == node->id && label == node->label &&
                nativeClass == node->nativeClass) {
                match = node;
                ++count;
            }
        }
    }
    found->second = count == 1 ? match->json(false) : JSONValue();
    return reply;
}

} // namespace obrisk
