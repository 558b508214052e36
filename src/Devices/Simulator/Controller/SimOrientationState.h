#pragma once

// The interface orientation a simulator's controller goes by (what the app in front shows), the
// device orientation it last asked the simulator for, and when: a reading of the screen's shape
// begun within 2 s of a rotation may show the screen before it turned, and is not taken.
//
//   SimOrientationState state;
//   state.rotating(clock.now());                       // before a rotation is sent
//   state.rotated(ControlOrientation::landscapeLeft, clock.now());
//   if (auto requested = state.requestedFor(startedAt)) { ... the reading counts ... }
//
// Thread-safe. Light header.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/Clock.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace obrisk {

class SimOrientationState {
public:
    // Readings begun this soon after a rotation may show the screen before it turned.
    static constexpr Clock::Duration rotationSettle = std::chrono::seconds(2);

    ControlOrientation current() const;
    void setCurrent(ControlOrientation orientation);
    // The device orientation asked for last; portrait until one is asked for.
    ControlOrientation requested() const;
    void setRequested(ControlOrientation orientation);
    // A rotation is about to be sent.
    void rotating(Clock::TimePoint now);
    // The rotation to `orientation` was sent.
    void rotated(ControlOrientation orientation, Clock::TimePoint now);
    // The orientation asked for last, or nothing for a reading begun too soon after a rotation.
    std::optional<ControlOrientation> requestedFor(Clock::TimePoint startedAt) const;

private:
    mutable std::mutex mutex_;
    ControlOrientation current_ = ControlOrientation::portrait;
    ControlOrientation requested_ = ControlOrientation::portrait;
    std::optional<Clock::TimePoint> lastRequest_;
};

} // namespace obrisk
