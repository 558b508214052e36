#include "DeviceManagement/BuildSerialGate.h"

#include "Runtime/Await.h"
#include "Runtime/Cancellation.h"

#include <exception>
#include <functional>
#include <utility>

namespace obrisk {

namespace buildSerialGateDetail {

// How a wait ended: holding the gate (no error) or with Cancelled.
struct WaitOutcome {
    std::exception_ptr error;
};

} // namespace buildSerialGateDetail

// What the gate and a waiting coroutine both know of one wait; read and written under the mutex.
struct BuildSerialGate::Ticket {
    std::uint64_t id = 0;
    bool granted = false; // release() handed the gate to this waiter
    bool taken = false; // the waiter's coroutine resumed holding it
};

struct BuildSerialGate::Waiter {
    std::shared_ptr<Ticket> ticket;
    Resolver<buildSerialGateDetail::WaitOutcome> resume;
};

// Lives in the waiting coroutine's frame: however that frame ends, the wait is settled.
class BuildSerialGate::QueueGuard {
public:
    QueueGuard(BuildSerialGate& gate, std::shared_ptr<Ticket> ticket)
        : gate_(gate), ticket_(std::move(ticket)) { }
    QueueGuard(const QueueGuard&) = delete;
    QueueGuard& operator=(const QueueGuard&) = delete;
    ~QueueGuard() { gate_.abandon(*ticket_); }

    void taken() {
        std::lock_guard lock(gate_.mutex_);
        ticket_->taken = true;
    }

private:
    BuildSerialGate& gate_;
    std::shared_ptr<Ticket> ticket_;
};

BuildSerialGate::Hold::Hold(Hold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) { }

BuildSerialGate::Hold& BuildSerialGate::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

BuildSerialGate::Hold::~Hold() {
    release();
}

void BuildSerialGate::Hold::release() noexcept {
    if (BuildSerialGate* gate = std::exchange(gate_, nullptr)) {
        gate->release();
    }
}

BuildSerialGate& BuildSerialGate::shared() {
    static BuildSerialGate gate;
    return gate;
}

boost::asio::awaitable<BuildSerialGate::Hold> BuildSerialGate::hold(std::stop_token stop) {
    co_await acquire(stop);
    Hold held(this);
    // Handed the gate at the moment the caller gave up: it goes straight back.
    throwIfCancelled(stop);
    co_return held;
}

boost::asio::awaitable<void> BuildSerialGate::acquire(std::stop_token stop) {
    using buildSerialGateDetail::WaitOutcome;
    throwIfCancelled(stop);
    auto ticket = std::make_shared<Ticket>();
    {
        std::lock_guard lock(mutex_);
        if (!occupied_) {
            occupied_ = true;
            co_return;
        }
        ticket->id = nextID_++;
    }
    QueueGuard guard(*this, ticket);
    // The stop callback may fire on any thread, even before the waiter is queued; cancel() of an
    // id not (or no longer) queued does nothing, so the queueing checks the token itself.
    std::function<void(Resolver<WaitOutcome>)> start = [this, ticket, stop](Resolver<WaitOutcome> resume) {
        {
            std::lock_guard lock(mutex_);
            if (!stop.stop_requested()) {
                waiters_.push_back(std::make_shared<Waiter>(Waiter{ticket, std::move(resume)}));
                return;
            }
        }
        resume(WaitOutcome{std::make_exception_ptr(Cancelled())});
    };
    std::stop_callback onStop(stop, [this, id = ticket->id] { cancel(id); });
    WaitOutcome outcome = co_await awaitCallback<WaitOutcome>(std::move(start));
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    guard.taken();
}

void BuildSerialGate::release() noexcept {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            occupied_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
        next->ticket->granted = true;
    }
    next->resume(buildSerialGateDetail::WaitOutcome{});
}

void BuildSerialGate::cancel(std::uint64_t id) {
    std::shared_ptr<Waiter> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if ((*it)->ticket->id == id) {
                cancelled = std::move(*it);
                waiters_.erase(it);
                break;
            }
        }
    }
    if (cancelled) {
        cancelled->resume(buildSerialGateDetail::WaitOutcome{std::make_exception_ptr(Cancelled())});
    }
}

void BuildSerialGate::abandon(const Ticket& ticket) noexcept {
    std::shared_ptr<Waiter> left; // let go outside the lock: it may own the coroutine's last parts
    bool passOn = false;
    {
        std::lock_guard lock(mutex_);
        if (ticket.taken) {
            return;
        }
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if ((*it)->ticket.get() == &ticket) {
                left = std::move(*it);
                waiters_.erase(it);
                break;
            }
        }
        passOn = ticket.granted;
    }
    if (passOn) {
        release();
    }
}

bool BuildSerialGate::occupied() const {
    std::lock_guard lock(mutex_);
    return occupied_;
}

std::size_t BuildSerialGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

} // namespace obrisk
