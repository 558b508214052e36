#include "DeviceControl/Core/ControlTasks.h"

namespace obrisk {

void ControlTasks::spawn(boost::asio::awaitable<void> task, std::string what) const {
    auto owner = hold();
    if (!owner) {
        return;
    }
    strand_.spawn(held(std::move(owner), std::move(task)), std::move(what));
}

void ControlTasks::after(Clock& clock, Clock::Duration duration, std::stop_token stop, Task then,
                         std::string what) const {
    strand_.spawn(timer(this, owner_(), clock, duration, std::move(stop), std::move(then), what),
                  what + " timer");
}

boost::asio::awaitable<void> ControlTasks::held([[maybe_unused]] std::shared_ptr<const void> owner,
                                                boost::asio::awaitable<void> task) {
    co_await std::move(task);
}

boost::asio::awaitable<void> ControlTasks::timer(const ControlTasks* self, std::weak_ptr<const void> owner,
                                                 Clock& clock, Clock::Duration duration, std::stop_token stop,
                                                 Task then, std::string what) {
    try {
        co_await clock.sleep(duration, stop);
    } catch (...) {
        co_return;
    }
    // `self` lives inside the core: it may be touched only while the core does.
    auto alive = owner.lock();
    if (!alive) {
        co_return;
    }
    // The work runs as a task of its own, not inside this timer: whatever cancels the timer must
    // not cancel the work it started.
    self->strand_.spawn(held(std::move(alive), then()), what + " end");
}

} // namespace obrisk
