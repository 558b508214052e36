// Saved flows: "device_flow_save" stores a validated flow for an app; "device_flow_run" replays it
// step by step through the session's own router, checking before each step that the app is in
// front and that the step's selector finds exactly the element it needs, and stops at the first
// failure with the screen's text. Typed parameter values are hidden from everything a run returns.

#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Session/ControlFlow.h"
#include "DeviceControl/Session/ControlFlowStore.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Await.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace obrisk {

namespace {

const std::shared_ptr<ControlFlowStore>& requireStore(const std::shared_ptr<ControlFlowStore>& store) {
    if (!store) {
        throw ControlError::unavailable("Saved flows are not available here.");
    }
    return store;
}

// A target or scroll region a step may act on: enabled and on screen.
bool usable(const ControlNode& node) {
    return node.enabled && node.isOnScreen();
}

// A step's timing: its meter's queued and device time and the time since the step began, in
// milliseconds.
JSONValue flowTiming(const ControlMeter& meter, Clock::Duration elapsed) {
    return JSONValue::object({{"queuedMs", controlMilliseconds(meter.queued())},
                              {"deviceMs", controlMilliseconds(meter.device())},
                              {"totalMs", controlMilliseconds(elapsed)}});
}

void mergeMeter(ControlMeter& into, const ControlMeter& step) {
    into.addDevice(step.device());
    into.addQueued(step.queued());
    into.addRecoveries(step.recoveries());
}

// One step up to its routed call: the app in front, a fresh tree, the target (and scroll region)
// checked on it, then the stored call with the bound text, told that the gate is held and that its
// target must resolve strictly. Returns the JSON of the step's reply.
boost::asio::awaitable<JSONValue> runStep(ControlSession& session, const ControlFlow::Step& step,
                                          const std::string& app, const ControlFlow::Parameters& bound,
                                          ControlMeter& stepMeter, CallContext context) {
    std::optional<std::string> foreground =
        co_await session.timed(stepMeter, session.controller()->foregroundApp(context.stopToken()));
    if (foreground != app) {
        throw ControlError::notFound("Expected foreground app " + app + ".");
    }

    ControlTree tree = co_await session.trees().capture(stepMeter, false, context);
    std::vector<ControlNode> matches = tree.matches(step.selector);
    if (auto within = step.params.selector("within")) {
        std::vector<ControlNode> regions = tree.matches(*within);
        if (regions.size() != 1 || !usable(regions.front())) {
            throw ControlError::notFound("Expected one enabled on-screen scroll region.");
        }
    }
    if (step.method == "device_scroll_to" || step.method == "device_wait") {
        // These find (or wait for) the element themselves; only an ambiguous selector is wrong.
        if (matches.size() > 1) {
            throw ControlError::notFound("Expected an unambiguous target for " + step.selector.summary() +
                                         ".");
        }
    } else if (matches.size() != 1 || !usable(matches.front())) {
        throw ControlError::notFound("Expected one enabled on-screen match for " + step.selector.summary() +
                                     ".");
    }

    JSONObject values = step.params.values();
    if (step.parameter) {
        values.insert_or_assign("text", bound.at(*step.parameter));
    }
    ControlArgs arguments(std::move(values));
    arguments.holdsActionGate = true;
    arguments.strictTargets = true;
    ControlReply reply =
        co_await session.callOnStrand(step.method, std::move(arguments), stepMeter, std::move(context));
    co_return std::move(reply.json);
}

} // namespace

boost::asio::awaitable<ControlReply> ControlSession::flowSave(ControlArgs args, ControlMeter&, CallContext) {
    std::string app = args.string("app");
    std::string name = args.string("name");
    const JSONValue* calls = args.given("calls");
    auto flow = std::make_shared<const ControlFlow>(calls ? *calls : JSONValue());
    std::shared_ptr<ControlFlowStore> store = requireStore(flowStore_);

    std::function<bool()> save = [store, app, name, flow] {
        store->save(app, name, *flow);
        return true;
    };
    co_await calls_.offStrand(std::move(save));
    ControlReply reply;
    reply.json = JSONValue::object({{"saved", true},
                                    {"app", app},
                                    {"name", name},
                                    {"steps", static_cast<std::int64_t>(flow->steps().size())}});
    co_return reply;
}

boost::asio::awaitable<ControlReply> ControlSession::flowRun(ControlArgs args, ControlMeter& meter,
                                                             CallContext context) {
    std::string app = args.string("app");
    std::string name = args.string("name");
    std::shared_ptr<ControlFlowStore> store = requireStore(flowStore_);
    std::function<ControlFlow()> load = [store, app, name] { return store->load(app, name); };
    ControlFlow flow = co_await calls_.offStrand(std::move(load));
    const JSONValue* given = args.given("parameters");
    ControlFlow::Parameters bound = flow.parameters(given ? std::optional<JSONValue>(*given) : std::nullopt);

    // A caller that already holds the gate (it is not reentrant) runs the steps under its hold.
    ControlGate::Hold hold = co_await acting_.enter(args, meter);

    JSONObject reply;
    JSONArray entries;
    reply.insert_or_assign("completed", true);
    for (std::size_t index = 0; index < flow.steps().size(); ++index) {
        const ControlFlow::Step& step = flow.steps()[index];
        const auto number = static_cast<std::int64_t>(index + 1);
        context.throwIfCancelled();
        const auto stepStart = clock_.now();
        ControlMeter stepMeter;
        std::exception_ptr failure;
        try {
            JSONValue result = co_await runStep(*this, step, app, bound, stepMeter, context);
            JSONObject entry{
                {"step", number}, {"method", step.method}, {"ok", true}, {"result", std::move(result)}};
            entry.insert_or_assign("timing", flowTiming(stepMeter, clock_.now() - stepStart));
            mergeMeter(meter, stepMeter);
            entries.push_back(std::move(entry));
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (isCancellation(failure)) {
            mergeMeter(meter, stepMeter);
            std::rethrow_exception(failure);
        }

        std::string screen = "Screen unavailable.";
        std::exception_ptr captureFailure;
        try {
            ControlTree tree = co_await trees_.capture(stepMeter, false, context);
            screen = tree.text(false);
        } catch (...) {
            captureFailure = std::current_exception();
        }
        if (captureFailure && isCancellation(captureFailure)) {
            mergeMeter(meter, stepMeter);
            std::rethrow_exception(captureFailure);
        }
        JSONObject entry{
            {"step", number}, {"method", step.method}, {"ok", false}, {"error", controlErrorJSON(failure)}};
        entry.insert_or_assign("timing", flowTiming(stepMeter, clock_.now() - stepStart));
        mergeMeter(meter, stepMeter);
        entries.push_back(std::move(entry));
        reply.insert_or_assign("completed", false);
        reply.insert_or_assign("failedStep", number);
        reply.insert_or_assign("screen", std::move(screen));
        break;
    }
    reply.insert_or_assign("steps", std::move(entries));

    ControlReply answer;
    answer.json = ControlFlow::redacted(JSONValue(std::move(reply)), bound);
    co_return answer;
}

} // namespace obrisk
