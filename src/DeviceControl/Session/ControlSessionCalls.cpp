#include "DeviceControl/Session/ControlSessionCalls.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"

#include <utility>

namespace obrisk {

void ControlSessionCalls::begin() {
    refuseWhileDraining();
    ++active_;
}

void ControlSessionCalls::end() {
    if (--active_ == 0) {
        wakeDrains();
    }
}

void ControlSessionCalls::refuseWhileDraining() const {
    if (draining_) {
        throw ControlError::unavailable(std::string(closingMessage));
    }
}

boost::asio::awaitable<bool> ControlSessionCalls::drain(Clock::Duration patience,
                                                        std::shared_ptr<const void> keepAlive) {
    draining_ = true;
    if (active_ <= 0) {
        co_return true;
    }
    std::stop_source timerStop;
    strand_.spawn(
        ControlSessionCalls::patienceTimer(std::move(keepAlive), *this, patience, timerStop.get_token()),
        timerName_);
    OneShot<> waiter;
    drained_.push_back(waiter);
    co_await waiter.value();
    timerStop.request_stop();
    co_return active_ == 0;
}

// Holds the session until it ends: a stopped sleep may still come back after the drain returned.
boost::asio::awaitable<void>
ControlSessionCalls::patienceTimer([[maybe_unused]] std::shared_ptr<const void> keepAlive,
                                   ControlSessionCalls& calls, Clock::Duration patience,
                                   std::stop_token stop) {
    bool elapsed = true;
    try {
        co_await calls.clock_.sleep(patience, stop);
    } catch (const Cancelled&) {
        elapsed = false;
    }
    if (elapsed) {
        calls.wakeDrains();
    }
}

void ControlSessionCalls::wakeDrains() {
    auto waiters = std::exchange(drained_, {});
    for (const auto& waiter : waiters) {
        waiter.settle();
    }
}

} // namespace obrisk
