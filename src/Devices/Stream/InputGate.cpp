#include "Devices/Stream/InputGate.h"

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

InputGate::InputGate(std::shared_ptr<TouchFeedback> touchFeedback)
    : touchFeedback_(touchFeedback ? std::move(touchFeedback) : std::make_shared<TouchFeedbackLog>()) { }

std::uint64_t InputGate::begin(std::function<void()> cancel) {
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

void InputGate::finish() {
    std::lock_guard lock(mutex_);
    cancelGesture_ = nullptr;
}

void InputGate::finish(std::uint64_t turn) {
    std::function<void()> forgotten;
    std::lock_guard lock(mutex_);
    if (turn == turn_) {
        forgotten.swap(cancelGesture_);
    }
}

bool InputGate::interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

void InputGate::personDown() {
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

void InputGate::personUp() {
    std::lock_guard lock(mutex_);
    personTouching_ = false;
}

bool InputGate::personTouching() const {
    std::lock_guard lock(mutex_);
    return personTouching_;
}

bool InputGate::gestureInProgress() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(cancelGesture_);
}

} // namespace obrisk
