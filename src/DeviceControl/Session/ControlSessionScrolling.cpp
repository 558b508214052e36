// Scrolling: one swipe across the screen or a region, or swipes until an element is on screen,
// answered with where it came to rest.

#include "DeviceControl/Session/ControlSession.h"
#include "DeviceControl/Session/DeviceController.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

namespace obrisk {

namespace {

// The first element matching `selector` that is on screen, in tree order.
const ControlNode* firstOnScreen(const std::vector<ControlNode>& matches) {
    for (const ControlNode& node : matches) {
        if (node.isOnScreen()) {
            return &node;
        }
    }
    return nullptr;
}

} // namespace

boost::asio::awaitable<JSONValue> ControlSession::scroll(ControlScroll request, ControlMeter& meter,
                                                         CallContext context) {
    UnitRect region{0, 0, 1, 1};
    if (request.within) {
        ControlNode within = co_await trees_.resolve(*request.within, std::nullopt, false, meter, context);
        region = within.frame;
    }
    const ControlGesture swipe = request.gesture(region);
    if (!request.until) {
        co_await timed(meter, controller_->perform(swipe, context.stopToken()));
        co_return JSONValue(JSONObject{{"scrolled", JSONValue(1)}});
    }

    const ControlSelector& until = *request.until;
    std::int64_t swipes = 0;
    std::optional<std::vector<ControlNodeSignature>> previous;
    for (;;) {
        ControlTree tree = co_await trees_.capture(meter, false, context);
        if (firstOnScreen(tree.matches(until))) {
            // The element may still be moving with the last swipe: read it again once the picture
            // holds still, and answer with where it came to rest.
            co_await acting_.awaitStillPicture(context);
            ControlTree still = co_await trees_.capture(meter, false, context);
            std::vector<ControlNode> matches = still.matches(until);
            if (const ControlNode* found = firstOnScreen(matches)) {
                JSONObject reply{{"scrolled", JSONValue(swipes)},
                                 {"found", JSONValue(true)},
                                 {"node", found->json(false)},
                                 {"snapshot", JSONValue(still.generation())}};
                trees_.publish(std::move(still));
                co_return JSONValue(std::move(reply));
            }
        }
        std::vector<ControlNodeSignature> signature = tree.signature();
        if (previous && *previous == signature) {
            throw ControlError::notFound(
                fmt::format("Reached the end of the content after {} swipes without finding {}.", swipes,
                            until.summary()));
        }
        if (swipes >= request.maxSwipes) {
            throw ControlError::notFound(
                fmt::format("{} wasn't on screen after {} swipes.", until.summary(), swipes));
        }
        co_await timed(meter, controller_->perform(swipe, context.stopToken()));
        co_await clock_.sleep(request.pause, context.stopToken());
        ++swipes;
        previous = std::move(signature);
    }
}

} // namespace obrisk
