// Agent verbs: intents rather than touches. A fill focuses a field, clears it, types and checks
// stage by stage that the field really shows the text; scroll-to swipes until an element is on
// screen; the alert verb reads the alert on screen and presses a button only when the agent names
// one; back and keyboard dismissal are the controller's.

#include "DeviceControl/Screen/ControlAlert.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "DeviceControl/Session/ControlFill.h"
#include "DeviceControl/Session/ControlScroll.h"
#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"

#include <chrono>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

// Pause between two reads while a fill stage has not taken.
constexpr auto stagePoll = 50ms;
// Pause after each swipe of scroll-to.
constexpr auto scrollPause = 200ms;

struct StageResult {
    ControlTree tree;
    ControlNode field;
};

// Reads until the stage has taken for the reference field, or fails once the fill's deadline has
// passed. A stage that has already taken costs one read.
boost::asio::awaitable<StageResult> awaitStage(ControlSession& session, ControlFill::Stage stage,
                                               ControlNode reference, std::string text,
                                               Clock::TimePoint deadline, ControlMeter& meter,
                                               CallContext context) {
    while (true) {
        ControlTree tree = co_await session.trees().capture(meter, false, context);
        auto found = ControlFill::find(reference, tree);
        if (found && ControlFill::taken(stage, *found, text)) {
            co_return StageResult{std::move(tree), std::move(*found)};
        }
        if (session.clock().now() >= deadline) {
            throw ControlFill::notTaken(stage);
        }
        co_await session.clock().sleep(stagePoll, context.stopToken());
    }
}

boost::asio::awaitable<JSONValue> fill(ControlSession& session, ControlFillRequest request, bool strict,
                                       ControlMeter& meter, CallContext context) {
    auto& controller = *session.controller();
    controller.validateText(request.text);
    co_await session.trees().refuseAuthenticationInput(meter, context);

    ControlTree tree = co_await session.trees().capture(meter, false, context);
    ControlNode resolved = co_await session.trees().resolve(request.selector, tree, strict, meter, context);
    ControlNode reference = ControlFill::field(resolved, tree);
    if (!ControlFill::isFillable(reference)) {
        throw ControlError::unavailable("Fill needs an enabled on-screen text field.");
    }

    co_await session.timed(
        meter, controller.perform(ControlGesture::tap(reference.frame.center()), context.stopToken()));
    const auto deadline = session.clock().now() + std::chrono::milliseconds(request.timeoutMs);

    auto focused = co_await awaitStage(session, ControlFill::Stage::focus, reference, request.text, deadline,
                                       meter, context);
    co_await session.timed(meter,
                           controller.clearFocusedField(std::move(focused.field), context.stopToken()));
    co_await awaitStage(session, ControlFill::Stage::clear, reference, request.text, deadline, meter,
                        context);
    if (!request.text.empty()) {
        co_await session.timed(meter, controller.type(request.text, context.stopToken()));
    }
    auto shown = co_await awaitStage(session, ControlFill::Stage::value, reference, request.text, deadline,
                                     meter, context);

    JSONObject reply{{"verified", true},
                     {"typed", static_cast<std::int64_t>(screentext::graphemeCount(request.text))}};
    // A sensitive value stays out of the reply and out of the published tree, whose refs and
    // values later calls would show.
    if (!request.sensitive) {
        reply.insert_or_assign("node", shown.field.json(false));
        session.trees().publish(std::move(shown.tree));
    }
    co_return JSONValue(std::move(reply));
}

boost::asio::awaitable<JSONValue> handleAlert(ControlSession& session, std::optional<std::string> action,
                                              std::optional<std::string> button, ControlMeter& meter,
                                              CallContext context) {
    ControlTree tree = co_await session.trees().capture(meter, true, context);
    // Published at once, so the refs in the reply are usable.
    session.trees().publish(tree);
    auto alert = ControlAlert::parse(tree);
    if (!alert && button) {
        alert = ControlAlert::naming(*button, tree);
    }
    if (!alert) {
        throw ControlError::notFound(
            "No single unambiguous accessible alert is on screen. iOS simulator "
            "accessibility doesn't mark in-app alerts: name the button with button, or "
            "use device_tap.");
    }
    JSONValue reply = alert->json();
    if (!action && !button) {
        co_return reply;
    }
    ControlNode chosen = alert->choose(action, button);
    co_await session.timed(meter, session.controller()->perform(ControlGesture::tap(chosen.frame.center()),
                                                                context.stopToken()));
    JSONObject& members = *reply.asObject();
    members.insert_or_assign("handled", true);
    members.insert_or_assign("pressed", chosen.label ? JSONValue(*chosen.label) : JSONValue());
    co_return reply;
}

boost::asio::awaitable<JSONValue> backOrKeyboard(ControlSession& session, bool back, ControlMeter& meter,
                                                 CallContext context) {
    auto& controller = *session.controller();
    if (back) {
        co_await session.timed(meter, controller.goBack(context.stopToken()));
        co_return JSONValue::object({{"done", "back"}});
    }
    co_await session.timed(meter, controller.hideKeyboard(context.stopToken()));
    co_return JSONValue::object({{"done", "hideKeyboard"}});
}

} // namespace

boost::asio::awaitable<ControlReply> ControlSession::agentVerb(std::string tool, ControlArgs args,
                                                               ControlMeter& meter, CallContext context) {
    if (tool == "device_fill") {
        auto request = ControlFillRequest::read(args);
        const bool strict = args.strictTargets;
        const bool sensitive = request.sensitive;
        const std::string secret = sensitive ? request.text : std::string();
        Body body = [this, request = std::move(request), strict, &meter, context](
                        std::optional<ControlTree>) { return fill(*this, request, strict, meter, context); };
        std::exception_ptr failure;
        try {
            co_return co_await acting_.act(std::move(args), meter, std::move(body), context);
        } catch (...) {
            failure = std::current_exception();
        }
        // A controller may quote what it refused; a sensitive text never reaches the agent.
        if (sensitive) {
            ControlFill::rethrowRedacted(failure, secret);
        }
        std::rethrow_exception(failure);
    }
    if (tool == "device_scroll_to") {
        auto until = args.selector("selector");
        if (!until || until->ref) {
            throw ControlInvalid("device_scroll_to needs a persistent selector, not a snapshot ref.");
        }
        ControlScroll scroll;
        scroll.until = std::move(until);
        if (args.given("direction")) {
            scroll.direction = args.choice<ControlScroll::Direction>("direction");
        }
        if (args.values().contains("distance")) {
            scroll.distance = args.number("distance", 0.05, 0.9);
        }
        scroll.within = args.selector("within");
        scroll.maxSwipes = args.integer("maxSwipes", 12, 1, 100);
        scroll.pause = scrollPause;
        Body body = [this, scroll, &meter, context](std::optional<ControlTree>) {
            return this->scroll(scroll, meter, context);
        };
        co_return co_await acting_.act(std::move(args), meter, std::move(body), context);
    }
    if (tool == "device_handle_alert") {
        auto action = args.optionalString("action");
        auto button = args.optionalString("button");
        if ((action && *action != "accept" && *action != "dismiss") || (action && button)) {
            throw ControlInvalid("Give action accept or dismiss, or button with its exact label.");
        }
        Body body = [this, action, button, &meter, context](std::optional<ControlTree>) {
            return handleAlert(*this, action, button, meter, context);
        };
        co_return co_await acting_.act(std::move(args), meter, std::move(body), context);
    }
    const bool back = tool == "device_go_back";
    Body body = [this, back, &meter, context](std::optional<ControlTree>) {
        return backOrKeyboard(*this, back, meter, context);
    };
    co_return co_await acting_.act(std::move(args), meter, std::move(body), context);
}

} // namespace obrisk
