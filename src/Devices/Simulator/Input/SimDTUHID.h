#pragma once

// The direct input route into a booted simulator: a connection to its remote HID service and the
// readiness barrier; the events it carries are the seam's types (SimInput).
//
//   SimDTUHID route(calls, 4s);                       // throws BackendFailure when it cannot open
//   route.connection().send(SimTouch{.phase = SimTouchPhase::down, .point = {0.5, 0.5}});
//   bool confirmed = route.barrier(2s);               // false on an error reply or a time-out
//
// Replies and connection events arrive on the platform's own thread, never on the input queue, so
// a barrier awaited from the input queue cannot block its own reply.

#include "Devices/Simulator/Link/SimDeviceCalls.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace obrisk {

class SimDTUHID {
public:
    static constexpr const char* digitizerFeature = "com.apple.coredevice.feature.remote.hid.digitizer";

    // Where a gesture starts.
    using Edge = SimEdge;
    using Point = SimPoint;

    // Opens the connection and waits for the first barrier within `replyWithin`.
    SimDTUHID(const SimDeviceCalls& calls, Clock::Duration replyWithin, Clock& clock = Clock::live());
    ~SimDTUHID();
    SimDTUHID(const SimDTUHID&) = delete;
    SimDTUHID& operator=(const SimDTUHID&) = delete;

    // Sends a barrier and waits for its reply up to `within`: true when a real answer came in time.
    // The blocking form is for the opening, on a thread that may block.
    bool barrier(Clock::Duration within);
    boost::asio::awaitable<bool> awaitBarrier(Clock::Duration within);
    // Sends a barrier now, behind every message sent so far: settled with whether a real answer came
    // (the device answers once it has taken them all).
    OneShot<bool> sendBarrier();
    SimMessageConnection& connection() const noexcept { return *connection_; }
    // Interruptions of the connection seen so far.
    int interruptions() const;

private:
    struct Shared;
    Clock& clock_;
    std::shared_ptr<SimMessageConnection> connection_;
    std::shared_ptr<Shared> shared_;
};

} // namespace obrisk
