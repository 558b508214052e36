#include "DeviceControl/Session/ControlAccessibilityRecovery.h"

namespace obrisk {

bool ControlAccessibilityRecovery::isRecoverable(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& control) {
        auto kind = control.kind();
        return kind == ControlError::Kind::unavailable || kind == ControlError::Kind::timedOut ||
               kind == ControlError::Kind::failed;
    } catch (...) {
        return false;
    }
}

ControlError ControlAccessibilityRecovery::report(const ControlError& error) {
    return {error.kind(),
            error.reason() + " Obrisk restarted the accessibility reader once and the read still failed."};
}

std::optional<Clock::TimePoint> ControlAccessibilityRecovery::lastFailure() const {
    std::lock_guard lock(lock_);
    return lastFailure_;
}

DeviceAccessibilityRecovering& ControlAccessibilityRecovery::mayRestart(const std::exception_ptr& first,
                                                                        DeviceController& controller,
                                                                        const CallContext& context) const {
    if (!isRecoverable(first)) {
        std::rethrow_exception(first);
    }
    auto* restartable = dynamic_cast<DeviceAccessibilityRecovering*>(&controller);
    if (!restartable) {
        std::rethrow_exception(first);
    }
    auto now = clock_.now();
    {
        std::lock_guard lock(lock_);
        if (lastFailure_ && now - *lastFailure_ < cooldown) {
            std::rethrow_exception(first);
        }
    }
    context.throwIfCancelled();
    return *restartable;
}

void ControlAccessibilityRecovery::clearFailure() {
    std::lock_guard lock(lock_);
    lastFailure_.reset();
}

void ControlAccessibilityRecovery::failedAgain(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& control) {
        auto now = clock_.now();
        {
            std::lock_guard lock(lock_);
            lastFailure_ = now;
        }
        throw report(control);
    }
}

} // namespace obrisk
