#include "DeviceControl/Protocol/ControlGate.h"

namespace obrisk {

// Takes the gate when it is free; otherwise queues `waiter` (when given) and returns false.
bool ControlGate::tryEnter(const ClaimingResolver<Passed>* waiter) {
    std::lock_guard guard(lock_);
    if (!held_) {
        held_ = true;
        return true;
    }
    if (waiter) {
        waiters_.push_back(*waiter);
    }
    return false;
}

boost::asio::awaitable<ControlGate::Hold> ControlGate::enter() {
    if (tryEnter(nullptr)) {
        co_return Hold(this);
    }
    // The gate may have been freed since the check, so the queueing step checks again.
    std::function<void(ClaimingResolver<Passed>)> start = [this](ClaimingResolver<Passed> resolve) {
        if (tryEnter(&resolve) && !handTo(resolve)) {
            leave(); // this very waiter is gone already
        }
    };
    Passed passed = co_await awaitClaimingCallback<Passed>(start);
    passed.baton->disarm(); // from here the hold leaves the gate
    co_return Hold(this);
}

bool ControlGate::handTo(const ClaimingResolver<Passed>& waiter) {
    auto baton = std::make_shared<Baton>(this);
    if (waiter(Passed{baton})) {
        return true; // on its way: the waiter takes it, or its dropped completion leaves the gate
    }
    baton->disarm(); // it went nowhere, and the caller passes the gate on
    return false;
}

void ControlGate::leave() noexcept {
    for (;;) {
        ClaimingResolver<Passed> next;
        {
            std::lock_guard guard(lock_);
            if (waiters_.empty()) {
                held_ = false;
                return;
            }
            // The gate passes straight on: held_ stays true.
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        if (handTo(next)) {
            return;
        }
        // That waiter's executor has ended, and the waiting task with it: the next one's turn.
    }
}

} // namespace obrisk
