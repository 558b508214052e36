// The input verbs: taps, presses, swipes, pinches, scrolls, typing and named keys. Each reads all its
// arguments before it takes the device's gate, then does its device work in the acting wrapper.

#include "DeviceControl/Screen/ScreenText.h"
#include "DeviceControl/Session/ControlInput.h"
#include "DeviceControl/Session/ControlSession.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace obrisk {

namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// How long typing into a tapped selector waits for the tap's focus, and the pause between reads.
constexpr auto tapFocusLimit = 5s;
constexpr auto tapFocusPoll = 50ms;

awaitable<void> perform(ControlSession& session, ControlGesture gesture, ControlMeter& meter,
                        CallContext context) {
    auto device = session.controller();
    co_await session.timed(meter, device->perform(std::move(gesture), context.stopToken()));
}

awaitable<JSONValue> tapBody(ControlSession& session, ControlInput::Tap tap,
                             std::optional<ControlTree> baseline, bool strict, ControlMeter& meter,
                             CallContext context) {
    UnitPoint at =
        co_await session.trees().targetPoint(tap.target, std::move(baseline), strict, meter, context);
    ControlGesture gesture =
        tap.longPress ? ControlGesture::longPress(at, tap.milliseconds) : ControlGesture::tap(at);
    co_await perform(session, std::move(gesture), meter, context);
    co_return JSONValue(JSONObject{{"at", at.json()}});
}

awaitable<JSONValue> swipeBody(ControlSession& session, ControlInput::Swipe swipe,
                               std::optional<ControlTree> baseline, bool strict, ControlMeter& meter,
                               CallContext context) {
    std::vector<ControlTarget> targets{swipe.from, swipe.to};
    std::optional<ControlTree> tree =
        co_await session.trees().freshTree(std::move(targets), std::move(baseline), meter, context);
    UnitPoint from = co_await session.trees().targetPoint(swipe.from, tree, strict, meter, context);
    UnitPoint to = co_await session.trees().targetPoint(swipe.to, tree, strict, meter, context);
    co_await perform(session, ControlInput::swipeGesture(from, to, swipe.milliseconds), meter, context);
    co_return JSONValue(JSONObject{{"from", from.json()}, {"to", to.json()}});
}

awaitable<JSONValue> pinchBody(ControlSession& session, ControlInput::Pinch pinch,
                               std::optional<ControlTree> baseline, bool strict, ControlMeter& meter,
                               CallContext context) {
    UnitPoint center{0.5, 0.5};
    if (pinch.target) {
        center =
            co_await session.trees().targetPoint(*pinch.target, std::move(baseline), strict, meter, context);
    }
    co_await perform(session, ControlInput::pinchGesture(center, pinch.scale, pinch.milliseconds), meter,
                     context);
    co_return JSONValue(JSONObject{{"at", center.json()}, {"scale", JSONValue(pinch.scale)}});
}

// Reads the tree until the tap at `at` has given a text field the focus; fails, with nothing typed,
// when none took it within the limit.
awaitable<void> awaitTapFocus(ControlSession& session, UnitPoint at, std::vector<ControlNode> focusedBefore,
                              const ControlSelector& selector, ControlMeter& meter, CallContext context) {
    const auto deadline = session.clock().now() + tapFocusLimit;
    while (true) {
        ControlTree tree = co_await session.trees().capture(meter, false, context);
        if (ControlInput::tapFocused(tree, at, focusedBefore)) {
            co_return;
        }
        if (session.clock().now() >= deadline) {
            throw ControlError::failed("The tap on " + selector.summary() +
                                       std::string(ControlInput::unfocusedTextSuffix));
        }
        co_await session.clock().sleep(tapFocusPoll, context.stopToken());
    }
}

awaitable<JSONValue> typeBody(ControlSession& session, ControlInput::Type type,
                              std::optional<ControlTree> baseline, bool strict, ControlMeter& meter,
                              CallContext context) {
    co_await session.trees().refuseAuthenticationInput(meter, context);
    auto device = session.controller();
    if (type.selector && device->textMayOvertakeTouches()) {
        // The text would reach the device by another road than the tap and could arrive before the
        // tap has moved the focus, typed into nothing: it waits for the focus.
        ControlTree before =
            baseline ? std::move(*baseline) : co_await session.trees().capture(meter, false, context);
        const std::vector<ControlNode> focusedBefore = ControlInput::focusedFields(before);
        UnitPoint at = co_await session.trees().targetPoint(ControlTarget::selector(*type.selector),
                                                            std::move(before), strict, meter, context);
        co_await perform(session, ControlGesture::tap(at), meter, context);
        co_await awaitTapFocus(session, at, focusedBefore, *type.selector, meter, context);
    } else if (type.selector) {
        // Typing follows the tap at once: the tap and the text take one road into the device.
        UnitPoint at = co_await session.trees().targetPoint(ControlTarget::selector(*type.selector),
                                                            std::move(baseline), strict, meter, context);
        co_await perform(session, ControlGesture::tap(at), meter, context);
    }
    if (type.clear) {
        ControlTree tree = co_await session.trees().capture(meter, false, context);
        std::vector<const ControlNode*> focused;
        for (const ControlNode* node : tree.nodes()) {
            if (node->focused && node->role == "field") {
                focused.push_back(node);
            }
        }
        if (focused.size() != 1) {
            throw ControlError::unavailable("Clear requires one accessible focused field.");
        }
        co_await session.timed(meter, device->clearFocusedField(*focused.front(), context.stopToken()));
    }
    std::int64_t typed = static_cast<std::int64_t>(screentext::graphemeCount(type.text));
    co_await session.timed(meter, device->type(std::move(type.text), context.stopToken()));
    if (type.submit) {
        co_await session.timed(meter, device->press(ControlKey::enter, context.stopToken()));
    }
    co_return JSONValue(JSONObject{{"typed", JSONValue(typed)}});
}

awaitable<JSONValue> pressBody(ControlSession& session, ControlInput::Press press, ControlMeter& meter,
                               CallContext context) {
    auto device = session.controller();
    // A failed press ends the run: the presses made stay made, the rest are not sent.
    for (std::int64_t sent = 0; sent < press.count; ++sent) {
        context.throwIfCancelled();
        co_await session.timed(meter, device->pressNamed(press.key, press.modifiers, context.stopToken()));
    }
    co_return JSONValue(JSONObject{{"pressed", JSONValue(press.key)}, {"count", JSONValue(press.count)}});
}

awaitable<JSONValue> inputBody(ControlSession& session, ControlInput input,
                               std::optional<ControlTree> baseline, bool strict, ControlMeter& meter,
                               CallContext context) {
    if (auto* tap = std::get_if<ControlInput::Tap>(&input.verb)) {
        co_return co_await tapBody(session, std::move(*tap), std::move(baseline), strict, meter, context);
    }
    if (auto* swipe = std::get_if<ControlInput::Swipe>(&input.verb)) {
        co_return co_await swipeBody(session, std::move(*swipe), std::move(baseline), strict, meter, context);
    }
    if (auto* pinch = std::get_if<ControlInput::Pinch>(&input.verb)) {
        co_return co_await pinchBody(session, std::move(*pinch), std::move(baseline), strict, meter, context);
    }
    // A scroll finds its own region and target; the wrapper's tree plays no part.
    if (auto* scroll = std::get_if<ControlInput::Scroll>(&input.verb)) {
        co_return co_await session.scroll(std::move(scroll->scroll), meter, context);
    }
    if (auto* type = std::get_if<ControlInput::Type>(&input.verb)) {
        co_return co_await typeBody(session, std::move(*type), std::move(baseline), strict, meter, context);
    }
    co_return co_await pressBody(session, std::get<ControlInput::Press>(std::move(input.verb)), meter,
                                 context);
}

} // namespace

boost::asio::awaitable<ControlReply> ControlSession::input(std::string tool, ControlArgs args,
                                                           ControlMeter& meter, CallContext context) {
    ControlInput request = ControlInput::read(tool, args);
    bool strict = args.strictTargets;
    Body body = [this, request = std::move(request), strict, &meter,
                 context](std::optional<ControlTree> baseline) {
        return inputBody(*this, request, std::move(baseline), strict, meter, context);
    };
    co_return co_await acting_.act(std::move(args), meter, std::move(body), std::move(context));
}

} // namespace obrisk
