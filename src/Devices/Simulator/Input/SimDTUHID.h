#pragma once

// The direct input route into a booted simulator: a message connection to its remote HID service,
// the readiness barrier, and the dictionary messages both sides exchange.
//
//   SimDTUHID route(calls, 4s);                       // throws BackendFailure when it cannot open
//   route.connection().send(SimDTUHID::digitizerMessage(0.5, 0.5, std::nullopt, 0, 0));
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
    static constexpr const char* scrollFeature = "com.apple.coredevice.feature.remote.hid.scroll";

    // Where a gesture starts, also sent on the wire.
    enum class Edge : std::uint64_t { none = 0, top = 1, left = 2, bottom = 3, right = 4 };

    struct Point {
        double x = 0, y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };

    // Opens the connection and waits for the first barrier within `replyWithin`.
    SimDTUHID(const SimDeviceCalls& calls, Clock::Duration replyWithin, Clock& clock = Clock::live());
    ~SimDTUHID();
    SimDTUHID(const SimDTUHID&) = delete;
    SimDTUHID& operator=(const SimDTUHID&) = delete;

    // Sends a barrier and waits for its reply up to `within`: true when a real answer came in time.
    // The blocking form is for the opening, on a thread that may block.
    bool barrier(Clock::Duration within);
    boost::asio::awaitable<bool> awaitBarrier(Clock::Duration within);
    SimMessageConnection& connection() const noexcept { return *connection_; }
    // Interruptions of the connection seen so far.
    int interruptions() const;

    // The messages. Phases: 0 down, 1 move, 2 up; states: 1 pressed, 2 released.
    static SimMessage digitizerMessage(Point point, std::optional<Point> second, std::uint64_t phase,
                                       std::uint64_t edge, std::uint64_t target = 0);
    static SimMessage keyboardMessage(std::uint64_t usage, std::uint64_t state);
    static SimMessage buttonMessage(std::uint64_t page, std::uint64_t usage, std::uint64_t state);
    static SimMessage crownMessage(double delta);
    static SimMessage barrierMessage();

private:
    // The barrier sent; settled with whether a real answer came.
    OneShot<bool> sendBarrier();

    struct Shared;
    Clock& clock_;
    std::shared_ptr<SimMessageConnection> connection_;
    std::shared_ptr<Shared> shared_;
};

} // namespace obrisk
