#pragma once

// Where the touches of one live streamed device go, each as an agent-wire touch action with its
// pointer and a point in fractions of the upright screen: the gesture player and the person's input
// drive it. Each kind has its own (the agent session's, the emulator's, the iPhone bridge's).
//
//   sink->dispatch(TouchAction::down, 0, 0.5, 0.5, [] { ... });
//   co_await sink->flush(stop);        // the device read every touch sent so far
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "AgentWire/AgentWire.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <stop_token>

namespace obrisk {

// The touch sink of one live device; agent gestures and the person's touches may use it from
// different threads at once.
class TouchSink {
public:
    using TouchAction = AgentWire::TouchAction;

    virtual ~TouchSink() = default;

    // Sends one touch event (x and y are fractions of the upright screen) and then runs
    // `afterDispatch` on the calling thread, once the event was handed to the transport. A sink
    // with no transport at the moment drops the event and does not run `afterDispatch`.
    virtual void dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                          const std::function<void()>& afterDispatch) = 0;
    // Ends every touch this sink has in progress on the device.
    virtual void cancelAll() = 0;
    // Returns once the device side has taken in everything sent so far; throws the transport's error,
    // or Cancelled once `stop` is asked for where the sink can end its wait.
    virtual boost::asio::awaitable<void> flush(std::stop_token stop = {}) = 0;
};

} // namespace obrisk
