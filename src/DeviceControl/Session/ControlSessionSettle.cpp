// Settling after an action: re-read the tree until it stops changing for a quiet period, and report
// what changed since before the action.

#include "DeviceControl/Protocol/ControlClock.h"
#include "DeviceControl/Screen/ControlDiff.h"
#include "DeviceControl/Session/ControlSession.h"

#include <chrono>

namespace obrisk {

namespace { } // namespace

JSONValue ControlSession::settleFailure(const std::exception_ptr& failure) {
    JSONValue error = controlErrorJSON(failure);
    const JSONValue* data = error["data"];
    const JSONValue* kind = data ? (*data)["kind"] : nullptr;
    const JSONValue* message = error["message"];
    return JSONValue(
        JSONObject{{"settled", JSONValue(false)},
                   {"error", JSONValue(JSONObject{{"kind", kind ? *kind : JSONValue()},
                                                  {"message", message ? *message : JSONValue()}})}});
}

boost::asio::awaitable<JSONValue> ControlSession::settle(std::optional<ControlTree> baseline,
                                                         std::optional<JSONValue> baselineFailure,
                                                         ControlSettleOptions options, ControlMeter& meter,
                                                         CallContext context) {
    if (baselineFailure) {
        co_return std::move(*baselineFailure);
    }

    const auto start = clock_.now();
    std::optional<ControlTree> last;
    std::int64_t polls = 0;
    bool settled = false;
    std::exception_ptr failure;
    try {
        last = co_await capture(meter, false, context);
        polls = 1;
        auto changedAt = clock_.now();
        auto lastSignature = last->signature();
        // A quiet period is only ever met by a second reading, so a settled reply has two polls or more.
        bool reading = clock_.now() - start < options.timeout;
        while (reading) {
            co_await clock_.sleep(options.poll, context.stopToken());
            ControlTree next = co_await capture(meter, false, context);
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

    publish(*last);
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
