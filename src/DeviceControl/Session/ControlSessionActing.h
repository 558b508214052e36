#pragma once

// The wrapper every verb that acts on a session's device runs in: acting calls reach the device one
// after another through the session's gate; new input waits for a still picture after the last
// one; the input is recorded, so that reads of the picture do not answer from before it; and, when
// asked, the screen is settled afterwards and what changed is reported. Confined to the session's
// strand.
//
//   ControlSessionActing::Body body = [..](std::optional<ControlTree> baseline) { return tap(..); };
//   ControlReply reply = co_await acting.act(std::move(args), meter, std::move(body), context);

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlGate.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "DeviceControl/Screen/ControlTree.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class ControlMeter;
class ControlSessionTrees;
class DeviceController;
struct ControlSessionState;

// How an acting call waits for the screen to settle after it acted.
struct ControlSettleOptions {
    Clock::Duration poll{}; // pause between two tree reads
    Clock::Duration quiet{}; // how long the tree must stay unchanged
    Clock::Duration timeout{}; // longest settling may take, from its start
};

class ControlSessionActing {
public:
    // The device work of an acting call: gets the baseline tree (present when settling was asked for
    // and one could be had) and returns the reply's JSON (a non-object becomes {}).
    using Body = std::function<boost::asio::awaitable<JSONValue>(std::optional<ControlTree> baseline)>;

    ControlSessionActing(std::shared_ptr<DeviceController> controller, Clock& clock,
                         ControlSessionTrees& trees, ControlSessionState& state)
        : controller_(std::move(controller)), clock_(clock), trees_(trees), state_(state) { }
    ControlSessionActing(const ControlSessionActing&) = delete;
    ControlSessionActing& operator=(const ControlSessionActing&) = delete;

    // Reads the settle arguments, takes the gate, waits for a still picture, runs the body, records
    // the input, settles when asked and refreshes the reply's "node".
    boost::asio::awaitable<ControlReply> act(ControlArgs args, ControlMeter& meter, Body body,
                                             CallContext context);
    // The gate, unless the args say the caller holds it already (it is not reentrant): an empty hold
    // then. The time spent waiting for it is queued time.
    boost::asio::awaitable<ControlGate::Hold> enter(const ControlArgs& args, ControlMeter& meter);

    // After input less than 2 s ago, waits (at most 1.5 s) until the picture has not changed for 150 ms
    // (a frame sent again unchanged is no change).
    boost::asio::awaitable<void> awaitStillPicture(CallContext context);
    // Records an acting body as input, unless it failed with notFound (nothing was sent).
    void noteInput(const std::exception_ptr& failure, std::optional<std::string> preInputFrameID);
    // Records the frame shown once that input was sent in full: the next screenshot waits for a newer
    // one (ControlSessionReading).
    void noteDelivered(std::optional<std::string> frameID);

    // Re-reads the tree until it stays unchanged for `quiet` or `timeout` passes; publishes the last
    // reading. Fails only when cancelled; any other failure becomes settleFailure's object.
    boost::asio::awaitable<JSONValue> settle(std::optional<ControlTree> baseline,
                                             std::optional<JSONValue> baselineFailure,
                                             ControlSettleOptions options, ControlMeter& meter,
                                             CallContext context);
    // {"settled": false, "error": {"kind", "message"}} for any failure.
    static JSONValue settleFailure(const std::exception_ptr& failure);

private:
    // Guarded steps of `act`, run while the gate is held.
    boost::asio::awaitable<JSONObject> held(bool settling, ControlSettleOptions options, ControlMeter& meter,
                                            Body body, CallContext context);
    // The reply's "node" brought up to the element it now is in `latest` (null when not exactly one).
    JSONObject refreshResultNode(JSONObject reply) const;

    const std::shared_ptr<DeviceController> controller_;
    Clock& clock_;
    ControlSessionTrees& trees_;
    ControlSessionState& state_;
    ControlGate gate_;
};

} // namespace obrisk
