#include "Devices/Android/Link/AgentInputGate.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <utility>

namespace obrisk {

TouchPhase touchPhaseOf(AgentWire::TouchAction action) {
    switch (action) {
    case AgentWire::TouchAction::down:
        return TouchPhase::down;
    case AgentWire::TouchAction::move:
        return TouchPhase::move;
    case AgentWire::TouchAction::up:
        return TouchPhase::up;
    case AgentWire::TouchAction::cancel:
        break;
    }
    return TouchPhase::cancel;
}

AgentInputGate::AgentInputGate(std::shared_ptr<TouchFeedback> touchFeedback)
    : touchFeedback_(touchFeedback ? std::move(touchFeedback) : std::make_shared<TouchFeedbackLog>()) { }

std::uint64_t AgentInputGate::begin(std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    if (personTouching_) {
        throw ControlError::busy(std::string(personTouchingText));
    }
    if (cancelGesture_) {
        throw ControlError::busy(std::string(otherGestureText));
    }
    interrupted_ = false;
    cancelGesture_ = cancel ? std::move(cancel) : [] {};
    return ++turn_;
}

void AgentInputGate::finish() {
    std::lock_guard lock(mutex_);
    cancelGesture_ = nullptr;
}

void AgentInputGate::finish(std::uint64_t turn) {
    std::function<void()> forgotten;
    std::lock_guard lock(mutex_);
    if (turn == turn_) {
        forgotten.swap(cancelGesture_);
    }
}

bool AgentInputGate::interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

void AgentInputGate::personDown() {
    std::function<void()> cancel;
    {
        std::lock_guard lock(mutex_);
        personTouching_ = true;
        if (cancelGesture_) {
            interrupted_ = true;
            cancel = std::exchange(cancelGesture_, nullptr);
        }
    }
    if (cancel) {
        cancel();
    }
}

void AgentInputGate::personUp() {
    std::lock_guard lock(mutex_);
    personTouching_ = false;
}

bool AgentInputGate::personTouching() const {
    std::lock_guard lock(mutex_);
    return personTouching_;
}

bool AgentInputGate::gestureInProgress() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(cancelGesture_);
}

} // namespace obrisk
