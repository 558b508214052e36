// Acting on the device: the gate, the still picture before new input, the record of that input, and
// settling after an action (re-reading the tree until it stops changing for a quiet period, and
// reporting what changed since before the action).

#include "DeviceControl/Session/ControlSessionActing.h"

#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlMeter.h"
#include "DeviceControl/Screen/ControlDiff.h"
#include "DeviceControl/Session/ControlDeviceTime.h"
#include "DeviceControl/Session/ControlSessionState.h"
#include "DeviceControl/Session/ControlSessionTrees.h"
#include "DeviceControl/Session/DeviceController.h"

#include <chrono>
#include <utility>

namespace obrisk {

using namespace std::chrono_literals;

namespace {

// Input older than this has surely reached the screen: no wait for a still picture.
constexpr Clock::Duration stillAfterInput = 2s;
// The picture counts as still once its frame has not changed for this long.
constexpr Clock::Duration stillFor = 150ms;
// The longest wait for a still picture.
constexpr Clock::Duration stillGiveUp = 1500ms;
constexpr Clock::Duration stillPoll = 20ms;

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

boost::asio::awaitable<ControlReply> ControlSessionActing::act(ControlArgs args, ControlMeter& meter,
                                                               Body body, CallContext context) {
    // Every settle argument is checked, even without "settle": a bad one fails before the gate.
    const bool settling = args.boolean("settle", false);
    ControlSettleOptions options;
    options.poll = millis(args.integer("settlePollMs", 50, 10, 5000));
    options.quiet = millis(args.integer("settleQuietMs", 300, 0, 30000));
    options.timeout = millis(args.integer("settleTimeoutMs", 5000, 0, 60000));

    // As `enter` does, written out: a coroutine frame less on every acting call. Empty when the
    // caller already holds the gate (it is not reentrant).
    ControlGate::Hold hold;
    if (!args.holdsActionGate) {
        auto queuedSince = clock_.now();
        hold = co_await gate_.enter();
        meter.addQueued(clock_.now() - queuedSince);
    }
    JSONObject reply = co_await held(settling, options, meter, std::move(body), std::move(context));
    co_return ControlReply{JSONValue(std::move(reply)), {}};
}

boost::asio::awaitable<ControlGate::Hold> ControlSessionActing::enter(const ControlArgs& args,
                                                                      ControlMeter& meter) {
    if (args.holdsActionGate) {
        co_return ControlGate::Hold();
    }
    auto queuedSince = clock_.now();
    ControlGate::Hold hold = co_await gate_.enter();
    meter.addQueued(clock_.now() - queuedSince);
    co_return hold;
}

boost::asio::awaitable<JSONObject> ControlSessionActing::held(bool settling, ControlSettleOptions options,
                                                              ControlMeter& meter, Body body,
                                                              CallContext context) {
    co_await awaitStillPicture(context);

    std::optional<ControlTree> baseline;
    std::optional<JSONValue> baselineFailure;
    if (settling) {
        if (state_.latest) {
            baseline = state_.latest;
        } else {
            std::exception_ptr failure;
            try {
                baseline = co_await trees_.capture(meter, false, context);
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

    auto preInputFrame = co_await timedOnDevice(clock_, meter, controller_->frameIdentity());

    JSONValue value;
    std::exception_ptr failure;
    try {
        value = co_await body(baseline);
    } catch (...) {
        failure = std::current_exception();
    }
    noteInput(failure, std::move(preInputFrame));
    // A failed verb says so at once: only input that went through in full is worth the frame
    // after it, which a device may have to wait for.
    if (failure) {
        std::rethrow_exception(failure);
    }
    noteDelivered(co_await timedOnDevice(clock_, meter, controller_->frameIdentity()));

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

JSONObject ControlSessionActing::refreshResultNode(JSONObject reply) const {
    auto found = reply.find("node");
    if (found == reply.end() || !state_.latest) {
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
        for (const ControlNode* node : state_.latest->nodes()) {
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

boost::asio::awaitable<void> ControlSessionActing::awaitStillPicture(CallContext context) {
    const auto start = clock_.now();
    if (!state_.barrier.lastInput || start - *state_.barrier.lastInput >= stillAfterInput) {
        co_return;
    }
    std::optional<std::string> lastFrame;
    auto changedAt = start;
    for (;;) {
        // What the picture shows, not which frame: a stream that sends its last frame again on a
        // timer would otherwise never look still.
        auto frame = co_await controller_->pictureIdentity();
        if (!frame) {
            co_return;
        }
        auto now = clock_.now();
        if (!lastFrame || *lastFrame != *frame) {
            changedAt = now;
        }
        lastFrame = std::move(frame);
        if (now - changedAt >= stillFor || now - start >= stillGiveUp) {
            co_return;
        }
        co_await clock_.sleep(stillPoll, context.stopToken());
    }
}

void ControlSessionActing::noteInput(const std::exception_ptr& failure,
                                     std::optional<std::string> preInputFrameID) {
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ControlError& error) {
            if (error.kind() == ControlError::Kind::notFound) {
                return;
            }
        } catch (...) { }
    }
    auto now = clock_.now();
    state_.barrier.pendingSince = now;
    state_.barrier.lastInput = now;
    if (preInputFrameID) {
        state_.barrier.seenFrameID = std::move(preInputFrameID);
    }
}

void ControlSessionActing::noteDelivered(std::optional<std::string> frameID) {
    // Without an identity there is no telling a newer frame: the screenshot then owes nothing.
    state_.barrier.screenshotOwedSince = frameID ? std::optional(clock_.now()) : std::nullopt;
    state_.barrier.deliveredFrameID = std::move(frameID);
}

JSONValue ControlSessionActing::settleFailure(const std::exception_ptr& failure) {
    JSONValue error = controlErrorJSON(failure);
    const JSONValue* data = error["data"];
    const JSONValue* kind = data ? (*data)["kind"] : nullptr;
    const JSONValue* message = error["message"];
    return JSONValue(
        JSONObject{{"settled", JSONValue(false)},
                   {"error", JSONValue(JSONObject{{"kind", kind ? *kind : JSONValue()},
                                                  {"message", message ? *message : JSONValue()}})}});
}

boost::asio::awaitable<JSONValue> ControlSessionActing::settle(std::optional<ControlTree> baseline,
                                                               std::optional<JSONValue> baselineFailure,
                                                               ControlSettleOptions options,
                                                               ControlMeter& meter, CallContext context) {
    if (baselineFailure) {
        co_return std::move(*baselineFailure);
    }

    const auto start = clock_.now();
    std::optional<ControlTree> last;
    std::int64_t polls = 0;
    bool settled = false;
    std::exception_ptr failure;
    try {
        last = co_await trees_.capture(meter, false, context);
        polls = 1;
        auto changedAt = clock_.now();
        auto lastSignature = last->signature();
        // A quiet period is only ever met by a second reading, so a settled reply has two polls or more.
        bool reading = clock_.now() - start < options.timeout;
        while (reading) {
            co_await clock_.sleep(options.poll, context.stopToken());
            ControlTree next = co_await trees_.capture(meter, false, context);
            ++polls;
            auto signature = next.signature();
            auto now = clock_.now();
            if (signature != lastSignature) {
                changedAt = now;
            } else if (now - changedAt >= options.quiet) {
                settled = true;
            }
            last = std::move(next);
            lastSignature = std::move(signature);
            reading = !settled && now - start < options.timeout;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isCancellation(failure)) {
            throw Cancelled();
        }
        co_return settleFailure(failure);
    }

    trees_.publish(*last);
    JSONObject reply{{"settled", JSONValue(settled)},
                     {"polls", JSONValue(polls)},
                     {"snapshot", JSONValue(last->generation())},
                     {"elapsedMs", JSONValue(wholeMilliseconds(clock_.now() - start))}};
    if (baseline) {
        reply["diff"] = ControlDiff(*baseline, *last).json();
    }
    co_return JSONValue(std::move(reply));
}

} // namespace obrisk
