// Utility verbs: a timed wait, the double tap and the drag that the session plays itself, and the
// utility tools whose work is the device controller's (crash reports, settings pages, asking a
// person, builds, app data, system gestures). Their arguments are checked here, before the
// controller is asked whether it offers the tool, and then handed over unchanged.

#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/ControlUtilityRequest.h"
#include "DeviceControl/Session/DeviceController.h"

#include <chrono>
#include <vector>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

// Between the two taps of a double tap, counted from the end of the first.
constexpr auto doubleTapPause = 100ms;

// Utility tools that neither act on the screen nor wait for it: they take no gate, so a request for
// a person's help never blocks the session's other calls.
bool takesNoGate(std::string_view tool) {
    return tool == "device_crashes" || tool == "device_crash" || tool == "device_request_person";
}

boost::asio::awaitable<JSONValue> doubleTap(ControlSession& session, ControlTarget target,
                                            std::optional<ControlTree> tree, bool strict, ControlMeter& meter,
                                            CallContext context) {
    UnitPoint at =
        co_await session.trees().targetPoint(std::move(target), std::move(tree), strict, meter, context);
    auto& controller = *session.controller();
    co_await session.timed(meter, controller.perform(ControlGesture::tap(at), context.stopToken()));
    co_await session.clock().sleep(doubleTapPause, context.stopToken());
    context.throwIfCancelled();
    co_await session.timed(meter, controller.perform(ControlGesture::tap(at), context.stopToken()));
    co_return JSONValue::object({{"at", at.json()}, {"count", 2}});
}

boost::asio::awaitable<JSONValue> drag(ControlSession& session, ControlUtilityRequest::Drag request,
                                       std::optional<ControlTree> tree, bool strict, ControlMeter& meter,
                                       CallContext context) {
    // Both ends from one reading of the screen.
    std::vector<ControlTarget> targets{request.from, request.to};
    tree = co_await session.trees().freshTree(std::move(targets), std::move(tree), meter, context);
    UnitPoint from = co_await session.trees().targetPoint(request.from, tree, strict, meter, context);
    UnitPoint to = co_await session.trees().targetPoint(request.to, std::move(tree), strict, meter, context);
    auto gesture = ControlUtilityRequest::dragGesture(from, to, request.holdMs, request.milliseconds);
    co_await session.timed(meter, session.controller()->perform(std::move(gesture), context.stopToken()));
    co_return JSONValue::object({{"from", from.json()}, {"to", to.json()}});
}

boost::asio::awaitable<JSONValue> drawPath(ControlSession& session, ControlGesture gesture,
                                           ControlMeter& meter, CallContext context) {
    JSONValue reply = ControlUtilityRequest::pathReply(gesture);
    co_await session.timed(meter, session.controller()->perform(std::move(gesture), context.stopToken()));
    co_return reply;
}

boost::asio::awaitable<JSONValue> utility(ControlSession& session, DeviceUtilityController& controller,
                                          std::string tool, JSONObject arguments, ControlMeter& meter,
                                          CallContext context) {
    co_return co_await session.timed(
        meter, controller.utility(std::move(tool), std::move(arguments), context.stopToken()));
}

} // namespace

boost::asio::awaitable<ControlReply> ControlSession::utilityCall(std::string tool, ControlArgs args,
                                                                 ControlMeter& meter, CallContext context) {
    if (tool == "device_wait_seconds") {
        double seconds = args.number("seconds", 0, 30);
        auto duration = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
        co_await clock_.sleep(duration, context.stopToken());
        context.throwIfCancelled();
        co_return ControlReply{JSONValue::object({{"waitedSeconds", seconds}}), {}};
    }
    const bool strict = args.strictTargets;
    if (tool == "device_double_tap") {
        ControlTarget target = args.target();
        Body body = [this, target, strict, &meter, context](std::optional<ControlTree> tree) {
            return doubleTap(*this, target, std::move(tree), strict, meter, context);
        };
        co_return co_await acting_.act(std::move(args), meter, std::move(body), context);
    }
    if (tool == "device_drag") {
        Body body;
        if (ControlUtilityRequest::drawsPath(args)) {
            ControlGesture gesture = ControlUtilityRequest::path(args);
            body = [this, gesture, &meter, context](std::optional<ControlTree>) {
                return drawPath(*this, gesture, meter, context);
            };
        } else {
            auto request = ControlUtilityRequest::drag(args);
            body = [this, request, strict, &meter, context](std::optional<ControlTree> tree) {
                return drag(*this, request, std::move(tree), strict, meter, context);
            };
        }
        co_return co_await acting_.act(std::move(args), meter, std::move(body), context);
    }

    ControlUtilityRequest::validate(tool, args);
    auto* utilities = dynamic_cast<DeviceUtilityController*>(controller_.get());
    if (!utilities || !utilities->supportedUtilities().contains(tool)) {
        throw ControlError::unsupported(std::string(rawValue(kind_)) + " has no verified " + tool +
                                        " implementation.");
    }
    if (takesNoGate(tool)) {
        JSONValue answer = co_await utility(*this, *utilities, tool, args.values(), meter, context);
        co_return ControlReply{std::move(answer), {}};
    }
    Body body = [this, utilities, tool, arguments = args.values(), &meter,
                 context](std::optional<ControlTree>) {
        return utility(*this, *utilities, tool, arguments, meter, context);
    };
    co_return co_await acting_.act(std::move(args), meter, std::move(body), context);
}

} // namespace obrisk
