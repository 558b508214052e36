// The session's text recognition: reading the screen's text from the picture no earlier than the
// picture after the last input, settling on a text target before tapping it, and the verbs that
// read, find, tap and wait for text.

#include "DeviceControl/Session/ControlSessionText.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlGesture.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Screen/ControlOCR.h"
#include "DeviceControl/Session/ControlDeviceTime.h"
#include "DeviceControl/Session/ControlSessionActing.h"
#include "DeviceControl/Session/ControlSessionCalls.h"
#include "DeviceControl/Session/ControlSessionState.h"
#include "DeviceControl/Session/ControlTextQuery.h"
#include "DeviceControl/Session/ControlWaitState.h"
#include "DeviceControl/Session/DeviceController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

// Pace of re-reads while a picture may still predate the input, or a target is missing or moving.
constexpr Clock::Duration rereadPause = 20ms;
// How long the recognition verbs wait for a picture newer than the last input.
constexpr Clock::Duration verbBound = 250ms;
// How long a tap target may take to appear after input; it may keep moving for as long again.
constexpr Clock::Duration targetBound = 1s;
// How far (in screen fractions) a box may shift between two sightings and still count as steady.
constexpr double steadyTolerance = 0.01;
// How long a target must stay put in one unchanged picture.
constexpr Clock::Duration steadyFor = 100ms;

bool sameBox(const UnitRect& a, const UnitRect& b) {
    return std::abs(a.x - b.x) <= steadyTolerance && std::abs(a.y - b.y) <= steadyTolerance &&
           std::abs(a.width - b.width) <= steadyTolerance && std::abs(a.height - b.height) <= steadyTolerance;
}

// Lists the first `most` blocks in the order given; with fewer blocks than that it lists them all,
// and none gives an empty array.
JSONValue blocksJSON(const std::vector<ControlTextBlock>& blocks, std::size_t most) {
    JSONArray list;
    const std::size_t count = std::min(blocks.size(), most);
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(blocks[i].json());
    }
    return JSONValue(std::move(list));
}

// Where a text target was last seen, and since when, for settling on text read from the picture.
struct TargetSighting {
    // `since` is when the box was first seen at this place, not when it was last read:
    // settledTarget leaves the sighting alone while the box stays put, so slow drift adds up
    // against the first position.
    std::string frameID;
    UnitRect box;
    Clock::TimePoint since;
};

} // namespace

// Reads in a loop until the picture can be told apart from the one before the input, or the bound
// runs out. It also updates the shared barrier, so one call's capture settles the question for the
// calls after it.
boost::asio::awaitable<ControlOCRResult> ControlSessionText::capture(ControlOCROptions options,
                                                                     ControlMeter& meter,
                                                                     Clock::Duration bound,
                                                                     CallContext context) {
    for (;;) {
        // Both checks run again each round, because the session may start draining or the call may
        // be cancelled while this coroutine is suspended in a read or a sleep.
        calls_.refuseWhileDraining();
        context.throwIfCancelled();
        ControlOCRResult result = co_await timedOnDevice(clock_, meter, controller_->readText(options));
        // Taken after the reading, so the time the recognition took counts towards the bound.
        const auto now = clock_.now();

        // The barrier is read afresh after every wait: another call may have acted meanwhile.
        if (!state_.barrier.pendingSince) {
            // With no input pending any picture will do. Its frame is remembered as the baseline
            // that a later capture compares with once input is pending.
            state_.barrier.seenFrameID = result.frameID;
            result.postdatesInput = true;
            co_return result;
        }
        bool newer = false;
        if (state_.barrier.seenFrameID) {
            newer = *state_.barrier.seenFrameID != result.frameID;
        } else if (!result.cached) {
            // Without the pre-input frame, a fresh recognition is the best sign of a new picture.
            newer = true;
        } else {
            // A cached reading with no known baseline proves nothing, so its frame becomes the
            // baseline. If this round gave cached frame A, another reading of A is still old and
            // only a different frame ends the wait as newer.
            state_.barrier.seenFrameID = result.frameID;
        }
        // The new frame replaces the baseline and the pending mark goes, so later captures return
        // their first reading until there is input again.
        if (newer) {
            state_.barrier.pendingSince.reset();
            state_.barrier.seenFrameID = result.frameID;
            result.postdatesInput = true;
            result.cached = false;
            co_return result;
        }
        // The bound counts from the input, not from the start of this call: with a bound of 250 ms
        // and input sent 300 ms ago, one reading of the old frame is enough to give up. Input sent
        // by another call during the wait can move the start forward and lengthen it.
        if (now - *state_.barrier.pendingSince >= bound) {
            // Gave up waiting for the input to show: say so rather than pass the picture off as new.
            state_.barrier.pendingSince.reset();
            result.postdatesInput = false;
            co_return result;
        }
        co_await clock_.sleep(rereadPause, context.stopToken());
    }
}

// With no input pending a single reading decides. Otherwise the target has to be sighted at least
// twice in the same place, unless the picture never changed after the input.
boost::asio::awaitable<std::pair<ControlOCRResult, ControlTextBlock>>
ControlSessionText::settledTarget(std::string query, ControlTextMatch mode, std::int64_t index,
                                  ControlOCROptions options, ControlMeter& meter, CallContext context) {
    // Must be read before the first capture, which clears pendingSince; asked afterwards, it would
    // look as if there had been no input and the target would be taken while still moving.
    const bool inputPending = state_.barrier.pendingSince.has_value();
    // Counts from the start of this call, unlike the bound inside capture, which counts from the
    // input.
    const auto deadline = clock_.now() + targetBound;
    std::optional<TargetSighting> last;
    for (;;) {
        ControlOCRResult result = co_await capture(options, meter, targetBound, context);
        const auto matches = result.matches(query, mode);
        std::optional<ControlTextBlock> block;
        // An index past the last match leaves `block` empty and is handled like missing text: with
        // two matches, index 2 keeps waiting or fails, though the text itself is on screen.
        if (index >= 0 && static_cast<std::size_t>(index) < matches.size()) {
            block = matches[static_cast<std::size_t>(index)];
        }

        if (!inputPending) {
            if (!block) {
                throw ControlError::notFound(ControlTextQuery::noMatchMessage(query, index));
            }
            co_return std::pair{std::move(result), std::move(*block)};
        }

        const auto now = clock_.now();
        if (!block) {
            if (now >= deadline) {
                throw ControlError::notFound(ControlTextQuery::noMatchMessage(query, index));
            }
            // A target that vanishes loses its sighting, so when it comes back it has to prove
            // itself steady from the beginning.
            last.reset();
            co_await clock_.sleep(rereadPause, context.stopToken());
            continue;
        }
        // The picture stayed the same for the whole bound after the input, so there is no movement
        // to wait out. The false postdatesInput travels with the result, and tap passes it on in
        // its reply.
        if (!result.postdatesInput) {
            co_return std::pair{std::move(result), std::move(*block)};
        }

        // The same place in a different frame settles at once, since the picture was redrawn and
        // the box did not move. In an unchanged frame it takes 100 ms: first seen in frame A at 0
        // ms, the box settles at 20 ms if that reading is of frame B, but only from 100 ms on if
        // it is still A.
        if (last && sameBox(block->box, last->box)) {
            if (result.frameID != last->frameID || now - last->since >= steadyFor) {
                co_return std::pair{std::move(result), std::move(*block)};
            }
        } else {
            // A first sighting, or one that moved, starts the steady time again from this reading.
            last = TargetSighting{result.frameID, block->box, now};
        }
        // Two seconds after the start, and checked only after the steadiness test, so a target
        // that settles on a late reading is still accepted. Text first seen at 0.9 s has until 2 s
        // to stop moving, but if it is missing after 1 s the search ends above.
        if (now >= deadline + targetBound) {
            throw ControlError::notFound(ControlTextQuery::keptMovingMessage(query));
        }
        co_await clock_.sleep(rereadPause, context.stopToken());
    }
}

boost::asio::awaitable<ControlReply> ControlSessionText::call(std::string tool, ControlArgs args,
                                                              ControlMeter& meter, CallContext context) {
    const ControlOCROptions options = ControlTextQuery::ocrOptions(args);
    // Answered before the query is parsed, so reading the whole screen does not depend on the
    // matching arguments.
    if (tool == "device_ocr") {
        ControlOCRResult result = co_await capture(options, meter, verbBound, context);
        auto warning = ControlTextQuery::alertWarning(result);
        co_return ControlReply{result.json()}.addingWarning(std::move(warning));
    }

    std::string query = ControlTextQuery::query(args);
    const ControlTextMatch mode = ControlTextQuery::match(args);
    const std::int64_t index = args.integer("index", 0, 0, 100000);
    const std::int64_t limit = args.integer("limit", 50, 1, 1000);

    if (tool == "device_tap_text") {
        // The body copies what it needs, as `args` is moved into act below; only `meter` is held
        // by reference and has to outlive the body. The tree act hands over is ignored, because
        // the target comes from the picture.
        ControlSessionActing::Body body = [this, query, mode, index, options, &meter,
                                           context](std::optional<ControlTree>) {
            return tap(query, mode, index, options, meter, context);
        };
        co_return co_await acting_.act(std::move(args), meter, std::move(body), context);
    }

    // What is left is the find: it reads once through capture and does not wait for the text to
    // appear, so no match is a normal reply with count 0.
    ControlOCRResult result = co_await capture(options, meter, verbBound, context);
    const auto matches = result.matches(query, mode);
    // `count` covers all matches while `matches` is cut to the limit: 80 matches with a limit of
    // 50 give count 80 and 50 entries.
    JSONObject reply{{"source", "ocr"},
                     {"frameID", result.frameID},
                     {"cached", result.cached},
                     {"postdatesInput", result.postdatesInput},
                     {"count", static_cast<std::int64_t>(matches.size())},
                     {"matches", blocksJSON(matches, static_cast<std::size_t>(limit))}};
    auto warning = ControlTextQuery::alertWarning(result);
    co_return ControlReply{JSONValue(std::move(reply))}.addingWarning(std::move(warning));
}

boost::asio::awaitable<JSONValue> ControlSessionText::tap(std::string query, ControlTextMatch mode,
                                                          std::int64_t index, ControlOCROptions options,
                                                          ControlMeter& meter, CallContext context) {
    auto target = co_await settledTarget(query, mode, index, options, meter, context);
    // These refer into `target`, which lives in the coroutine frame, so they stay valid across the
    // gesture below.
    const ControlOCRResult& result = target.first;
    const ControlTextBlock& block = target.second;
    const auto at = ControlTextQuery::tapPoint(block);
    // Decided before anything is sent, so a target without a tap point fails with no input having
    // reached the device.
    if (!at) {
        throw ControlError::unavailable("The matched text is off screen.");
    }
    co_await timedOnDevice(clock_, meter,
                           controller_->perform(ControlGesture::tap(*at), context.stopToken()));
    co_return JSONValue(JSONObject{{"at", at->json()},
                                   {"text", block.text},
                                   {"source", "ocr"},
                                   {"frameID", result.frameID},
                                   {"postdatesInput", result.postdatesInput}});
}

boost::asio::awaitable<ControlReply> ControlSessionText::wait(ControlArgs args, ControlMeter& meter,
                                                              CallContext context) {
    std::string query = ControlTextQuery::query(args);
    const ControlOCROptions options = ControlTextQuery::ocrOptions(args);
    const ControlTextMatch mode = ControlTextQuery::match(args);
    const ControlWaitState state =
        args.given("state") ? args.choice<ControlWaitState>("state") : ControlWaitState::present;
    const std::int64_t timeoutMs = args.integer("timeoutMs", 5000, 0, 120000);
    const std::int64_t pollMs = args.integer("pollMs", 100, 10, 10000);
    const Clock::Duration timeout = std::chrono::milliseconds(timeoutMs);
    const Clock::Duration poll = std::chrono::milliseconds(pollMs);

    // Started before the first reading, so recognition time and any wait for pending input use up
    // the timeout as well.
    const auto start = clock_.now();
    context.throwIfCancelled();
    std::optional<std::string> examined;
    for (;;) {
        ControlOCRResult result = co_await capture(options, meter, verbBound, context);
        // An unchanged picture cannot answer differently: only new frames are matched.
        if (!examined || *examined != result.frameID) {
            const auto matches = result.matches(query, mode);
            // For present, true != empty holds when there are matches; for absent, false != empty
            // holds when there are none.
            const bool satisfied = (state == ControlWaitState::present) != matches.empty();
            if (satisfied) {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
                co_return ControlReply{
                    JSONValue(JSONObject{{"matched", true},
                                         {"source", "ocr"},
                                         {"frameID", result.frameID},
                                         {"matches", blocksJSON(matches, matches.size())},
                                         {"elapsedMs", static_cast<std::int64_t>(elapsed.count())}})};
            }
        }
        examined = result.frameID;
        const auto elapsed = clock_.now() - start;
        // Checked after the reading, so even a timeout of 0 examines one picture before failing.
        if (elapsed >= timeout) {
            throw ControlError::timedOut(
                ControlTextQuery::waitTimedOutMessage(query, rawValue(state), timeoutMs));
        }
        // The last pause is cut to the time left: at 4950 ms of 5000 with a poll of 100 ms it
        // sleeps 50 ms, and one final reading follows.
        co_await clock_.sleep(std::min(timeout - elapsed, poll), context.stopToken());
        context.throwIfCancelled();
    }
}

} // namespace obrisk
