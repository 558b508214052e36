#include "DeviceControl/Core/ControlTransitions.h"

#include "DeviceControl/Protocol/ControlErrors.h"

namespace obrisk {

ControlTransitions::Transition::~Transition() {
    if (counted_) {
        counted_->left();
    }
}

ControlTransitions::Transition ControlTransitions::enter(bool changing) {
    if (!changing) {
        return Transition(nullptr);
    }
    refuseWhileDisconnecting();
    ++running_;
    return Transition(this);
}

void ControlTransitions::left() {
    if (--running_ > 0) {
        return;
    }
    auto waiters = std::move(changes_);
    changes_.clear();
    for (auto& waiter : waiters) {
        waiter.settle();
    }
}

boost::asio::awaitable<void> ControlTransitions::settled() {
    while (running_ > 0) {
        OneShot<> changed;
        changes_.push_back(changed);
        co_await changed.value();
    }
}

void ControlTransitions::refuseWhileDisconnecting() const {
    if (disconnecting_) {
        throw ControlError::unavailable("Device connections are being disconnected.");
    }
}

bool ControlTransitions::beginDisconnect() {
    if (disconnecting_) {
        return false;
    }
    disconnecting_ = true;
    return true;
}

} // namespace obrisk
