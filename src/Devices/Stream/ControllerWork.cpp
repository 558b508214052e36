/*
 * Counts running calls and lets drains wait for the count to reach zero. The flags, the count and
 * the latch change under one mutex, so a call is either refused or seen by the drain that follows
 * it. An admission points back to this object, which therefore has to outlive every admission.
 */
#include "Devices/Stream/ControllerWork.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"

namespace obrisk {

ControllerWork::Admission ControllerWork::admit() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw ControlError::unavailable(std::string(endedText));
    }
    if (suspension_) {
        throw ControlError::unavailable(*suspension_);
    }
    ++active_;
    return Admission(this);
}

// Only closing refuses a call here, so teardown work can still run while a suspension keeps
// ordinary calls out. It is counted like the others, and a drain waits for it too.
ControllerWork::Admission ControllerWork::admitDuringTeardown() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw ControlError::unavailable(std::string(endedText));
    }
    ++active_;
    return Admission(this);
}

void ControllerWork::finish() noexcept {
    std::optional<OneShot<>> wake;
    {
        std::lock_guard lock(mutex_);
        // With two calls running, the first to end takes the count to 1 and wakes nobody; the
        // second takes it to 0 and takes the latch.
        if (--active_ == 0 && idle_) {
            wake = std::move(idle_);
            // A moved-from optional still holds a value, so without the reset the next drain would
            // find a spent latch instead of making its own.
            idle_.reset();
        }
    }
    // Settled after the lock is released, so a woken drain can call back into this object without
    // meeting a held mutex.
    if (wake) {
        wake->settle();
    }
}

void ControllerWork::suspend(std::string reason) {
    std::lock_guard lock(mutex_);
    suspension_ = std::move(reason);
}

void ControllerWork::resume() {
    std::lock_guard lock(mutex_);
    suspension_.reset();
}

std::optional<OneShot<>> ControllerWork::startDrain(std::optional<std::string> reason, bool closing) {
    std::lock_guard lock(mutex_);
    // Closing leaves any suspension text in place, but admit() tests the closed flag first, and
    // nothing clears that flag.
    if (closing) {
        closed_ = true;
    } else {
        suspension_ = std::move(reason);
    }
    if (active_ == 0) {
        return std::nullopt;
    }
    // The latch is taken away when it is settled, so one that is here still waits for this count.
    if (!idle_) {
        idle_.emplace();
    }
    return idle_;
}

boost::asio::awaitable<bool> ControllerWork::suspendAndDrain(std::string reason, Clock::Duration within) {
    std::optional<OneShot<>> latch = startDrain(std::move(reason), false);
    if (!latch) {
        co_return true;
    }
    // An empty result means the limit passed before the last call ended, and it becomes false.
    co_return (co_await latch->value(within, clock_)).has_value();
}

boost::asio::awaitable<bool> ControllerWork::close(Clock::Duration within) {
    std::optional<OneShot<>> latch = startDrain(std::nullopt, true);
    if (!latch) {
        co_return true;
    }
    co_return (co_await latch->value(within, clock_)).has_value();
}

boost::asio::awaitable<void> ControllerWork::drainForTeardown(std::string reason, Clock::Duration within) {
    if (!co_await suspendAndDrain(std::move(reason), within)) {
        // Whole seconds only: a limit of 1500 ms is reported as 1.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(within).count();
        throw ControlError::failed("A device call did not finish in " + std::to_string(seconds) +
                                   " seconds.");
    }
}

boost::asio::awaitable<bool> ControllerWork::suspendAndDrainCancelable(std::string reason,
                                                                       std::stop_token stop) {
    suspend(std::move(reason));
    for (;;) {
        // The stop is tested before the count, so a stop already requested gives false even when
        // no call is running.
        if (stop.stop_requested()) {
            co_return false;
        }
        if (activeCount() == 0) {
            co_return true;
        }
        try {
            co_await clock_.sleep(cancelablePoll, stop);
        } catch (const Cancelled&) {
            co_return false;
        }
    }
}

// The number may be out of date as soon as the lock is released, so it cannot replace admit() as a
// check.
std::int64_t ControllerWork::activeCount() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool ControllerWork::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::optional<std::string> ControllerWork::suspension() const {
    std::lock_guard lock(mutex_);
    return suspension_;
}

} // namespace obrisk
