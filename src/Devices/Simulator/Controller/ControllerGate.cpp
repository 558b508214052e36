/*
 * Keeps track of the calls inside a controller so that its teardown can wait for them. enter()
 * files a name under a fresh id and gives out a Pass, which calls leave() with that id when it
 * ends. close() bars new calls and awaits a latch that settles once the gate is both closed and
 * empty.
 */
#include "Devices/Simulator/Controller/ControllerGate.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <algorithm>

namespace obrisk {

ControllerGate::Pass ControllerGate::enter(std::string name) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw ControlError::unavailable(endedText);
    }
    ++next_;
    names_.emplace(next_, std::move(name));
    return Pass(this, next_);
}

void ControllerGate::leave(std::int64_t id) noexcept {
    bool drained = false;
    {
        std::lock_guard lock(mutex_);
        names_.erase(id);
        // Emptying counts only after closing: if an open gate going from one call to none settled
        // the latch, a later close() would report a drain with calls still inside.
        drained = closed_ && names_.empty();
    }
    if (drained) {
        drained_.settle();
    }
}

boost::asio::awaitable<bool> ControllerGate::close(Clock::Duration within) {
    bool drained = false;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        drained = names_.empty();
    }
    if (drained) {
        drained_.settle();
    }
    OneShot<> latch = drained_;
    std::optional<Unit> settled = co_await latch.value(within, clock_);
    co_return settled.has_value();
}

std::vector<std::string> ControllerGate::runningNames() const {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, name] : names_) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ControllerGate::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace obrisk
