#include "Devices/Simulator/Controller/SimOrientationState.h"

namespace obrisk {

ControlOrientation SimOrientationState::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void SimOrientationState::setCurrent(ControlOrientation orientation) {
    std::lock_guard lock(mutex_);
    current_ = orientation;
}

ControlOrientation SimOrientationState::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void SimOrientationState::setRequested(ControlOrientation orientation) {
    std::lock_guard lock(mutex_);
    requested_ = orientation;
}

void SimOrientationState::rotating(Clock::TimePoint now) {
    std::lock_guard lock(mutex_);
    lastRequest_ = now;
}

void SimOrientationState::rotated(ControlOrientation orientation, Clock::TimePoint now) {
    std::lock_guard lock(mutex_);
    lastRequest_ = now;
    requested_ = orientation;
}

std::optional<ControlOrientation> SimOrientationState::requestedFor(Clock::TimePoint startedAt) const {
    std::lock_guard lock(mutex_);
    if (lastRequest_ && startedAt < *lastRequest_ + rotationSettle) {
        return std::nullopt;
    }
    return requested_;
}

} // namespace obrisk
