#include "Devices/Simulator/Accessibility/SimAccessibilityProcess.h"

#include "Runtime/Await.h"
#include "Runtime/OneShot.h"
#include "Runtime/SerialQueue.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stop_token>
#include <utility>

#include <unistd.h>

namespace obrisk {

namespace simaxprocess {

// What one query's work holds, for the kill on cancellation or time-out from another thread.
struct Cancellation {
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<SimAccessibilityProcess::Child> child;

    void cancelAndKill() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (child) {
            child->kill();
        }
    }
    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void hold(std::shared_ptr<SimAccessibilityProcess::Child> held) {
        std::lock_guard lock(mutex);
        child = std::move(held);
    }
};

} // namespace simaxprocess

const char* SimAccessibilityProcess::closedOrChanging() noexcept {
    return "Simulator accessibility is closed or the app is changing.";
}

const char* SimAccessibilityProcess::cleanupUnconfirmed() noexcept {
    return "Simulator accessibility worker cleanup could not be confirmed.";
}

const char* SimAccessibilityProcess::serviceSilent() noexcept {
    return Child::serviceSilent();
}

struct SimAccessibilityProcess::Impl : std::enable_shared_from_this<Impl> {
    using Deadline = Clock::TimePoint;
    using ChildPtr = std::shared_ptr<Child>;

    Impl(Command command, Clock& clock) : command(std::move(command)), clock(clock) { }

    const Command command;
    Clock& clock;
    SerialQueue queue{"sim-ax-process"};
    std::uint64_t nextID = 0; // touched only on the queue

    mutable std::mutex stateMutex;
    bool closed = false;
    bool paused = false;
    bool active = false;
    ChildPtr child;

    ChildPtr current() const {
        std::lock_guard lock(stateMutex);
        return child;
    }
    void forget(const ChildPtr& stopped) {
        std::lock_guard lock(stateMutex);
        if (child == stopped) {
            child.reset();
        }
    }
    void setActive(bool value) {
        std::lock_guard lock(stateMutex);
        active = value;
    }
    void throwIfClosedOrChanging() const {
        std::lock_guard lock(stateMutex);
        if (closed || paused) {
            throw ControlError::unavailable(closedOrChanging());
        }
    }
    void killCurrent() const {
        if (ChildPtr running = current()) {
            running->kill();
        }
    }
    // Poisons the current child and stops it; throws when its end cannot be confirmed by `by`.
    void stopCurrent(Deadline by) {
        ChildPtr old = current();
        if (!old) {
            return;
        }
        old->poisoned = true;
        if (!old->stop(by)) {
            throw ControlError::unavailable(cleanupUnconfirmed());
        }
        forget(old);
    }

    // Runs `body` on the queue and answers by `deadline` at the latest: with `failure` when the
    // deadline comes first (after running `onTimeout`), otherwise with the body's outcome.
    template <class T>
    boost::asio::awaitable<T> enqueue(Deadline deadline, ControlError failure,
                                      std::function<void()> onTimeout, std::function<T()> body) {
        struct Outcome {
            std::optional<T> value;
            std::exception_ptr error;
        };
        struct Slot {
            std::mutex mutex;
            std::optional<Resolver<Outcome>> resume;
            std::stop_source timerStop;

            std::optional<Resolver<Outcome>> take() {
                std::lock_guard lock(mutex);
                auto taken = std::move(resume);
                resume.reset();
                return taken;
            }
        };
        auto self = shared_from_this();
        auto start = [self, deadline, failure, onTimeout = std::move(onTimeout),
                      body = std::move(body)](Resolver<Outcome> resolve) mutable {
            auto slot = std::make_shared<Slot>();
            slot->resume = std::move(resolve);
            auto failed = std::make_exception_ptr(failure);
            self->queue.post([self, slot, deadline, failed, body = std::move(body)] {
                Outcome outcome{std::nullopt, failed};
                if (self->clock.now() < deadline) {
                    try {
                        outcome = Outcome{body(), nullptr};
                    } catch (...) {
                        outcome = Outcome{std::nullopt, std::current_exception()};
                    }
                    if (self->clock.now() >= deadline) {
                        outcome = Outcome{std::nullopt, failed};
                    }
                }
                if (auto resume = slot->take()) {
                    slot->timerStop.request_stop();
                    (*resume)(std::move(outcome));
                }
            });
            self->clock.sleepAsync(deadline - self->clock.now(), slot->timerStop.get_token(),
                                   [slot, failed, onTimeout = std::move(onTimeout)](bool elapsed) {
                                       if (!elapsed) {
                                           return;
                                       }
                                       if (auto resume = slot->take()) {
                                           if (onTimeout) {
                                               onTimeout();
                                           }
                                           (*resume)(Outcome{std::nullopt, failed});
                                       }
                                   });
        };
        Outcome outcome = co_await awaitCallback<Outcome>(std::move(start));
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        co_return std::move(*outcome.value);
    }

    SimAccessibilityReply queryWork(const SimAccessibilityQuery& shape, Deadline work, Deadline answer,
                                    simaxprocess::Cancellation& cancellation);
};

SimAccessibilityProcess::Command SimAccessibilityProcess::defaultCommand(const std::string& udid) {
    // The running program itself, even when the file it was started from has been replaced since.
    const char* self = "/proc/self/exe";
    std::string executable = ::access(self, X_OK) == 0 ? self : "/missing-obrisk-worker";
    return Command{executable, {"--simulator-accessibility-worker", udid}};
}

SimAccessibilityProcess::SimAccessibilityProcess(std::string udid, std::optional<Command> command,
                                                 Clock& clock)
    : impl_(std::make_shared<Impl>(command ? std::move(*command) : defaultCommand(udid), clock)) { }

SimAccessibilityProcess::~SimAccessibilityProcess() {
    impl_->killCurrent();
}

std::optional<pid_t> SimAccessibilityProcess::workerPid() const {
    Impl::ChildPtr child = impl_->current();
    if (child && child->isRunning()) {
        return child->pid();
    }
    return std::nullopt;
}

SimAccessibilityReply SimAccessibilityProcess::Impl::queryWork(const SimAccessibilityQuery& shape,
                                                               Deadline work, Deadline answer,
                                                               simaxprocess::Cancellation& cancellation) {
    if (cancellation.isCancelled()) {
        throw Cancelled();
    }
    throwIfClosedOrChanging();
    if (clock.now() >= work) {
        throw ControlError::timedOut(serviceSilent());
    }

    ChildPtr worker = current();
    if (!worker || worker->poisoned || !worker->isRunning()) {
        if (worker) {
            worker->poisoned = true;
            if (!worker->stop(answer)) {
                throw ControlError::unavailable(cleanupUnconfirmed());
            }
            forget(worker);
        }
        worker = std::make_shared<Child>(command, clock);
        std::lock_guard lock(stateMutex);
        child = worker;
    }
    setActive(true);

    std::exception_ptr failure;
    try {
        {
            std::lock_guard lock(cancellation.mutex);
            if (cancellation.cancelled) {
                throw Cancelled();
            }
            cancellation.child = worker;
        }
        if (!worker->isStarted()) {
            worker->start();
        }
        if (cancellation.isCancelled()) {
            throw Cancelled();
        }
        throwIfClosedOrChanging();
        SimAccessibilityQuery query = shape;
        query.id = ++nextID;
        worker->write(query.line(), work);
        SimAccessibilityReply reply = SimAccessibilityReply::decode(worker->read(work));
        reply.check(query.id);
        if (cancellation.isCancelled()) {
            throw Cancelled();
        }
        if (clock.now() >= work) {
            throw ControlError::timedOut(serviceSilent());
        }
        if (reply.error) {
            throw *reply.error;
        }
        cancellation.hold(nullptr);
        setActive(false);
        return reply;
    } catch (...) {
        failure = std::current_exception();
    }

    // Whatever went wrong, this worker never serves another query.
    worker->poisoned = true;
    bool confirmed = worker->stop(answer);
    cancellation.hold(nullptr);
    setActive(false);
    if (!confirmed) {
        throw ControlError::unavailable(cleanupUnconfirmed());
    }
    forget(worker);
    if (cancellation.isCancelled()) {
        throw Cancelled();
    }
    std::rethrow_exception(failure);
}

boost::asio::awaitable<SimAccessibilityReply>
SimAccessibilityProcess::query(SimAccessibilityQuery::Kind kind, std::optional<std::int32_t> pid,
                               bool prepareAccessibility, Clock::Duration within, CallContext context) {
    using std::chrono::milliseconds;
    Clock::Duration allowed = std::clamp(within, Clock::Duration::zero(), longestQuery);
    // The work ends a little before the answer is due, so that a slow worker is found, killed and
    // removed by the query itself before its caller's time runs out.
    Clock::Duration margin = std::min(allowed / 4, Clock::Duration(milliseconds(250)));
    const Clock::TimePoint now = impl_->clock.now();
    const Clock::TimePoint answer = now + allowed;
    const Clock::TimePoint work = now + std::max(Clock::Duration::zero(), allowed - margin);

    auto cancellation = std::make_shared<simaxprocess::Cancellation>();
    std::function<void()> cancelAndKill = [cancellation] { cancellation->cancelAndKill(); };
    std::stop_callback onCancel(context.stopToken(), cancelAndKill);

    SimAccessibilityQuery shape{0, kind, pid, prepareAccessibility};
    auto impl = impl_;
    std::function<SimAccessibilityReply()> body = [impl, shape, work, answer, cancellation] {
        return impl->queryWork(shape, work, answer, *cancellation);
    };
    ControlError late = ControlError::timedOut(serviceSilent());
    co_return co_await impl_->enqueue<SimAccessibilityReply>(answer, late, cancelAndKill, std::move(body));
}

boost::asio::awaitable<void>
SimAccessibilityProcess::withAppChange(std::function<boost::asio::awaitable<void>()> operation,
                                       CallContext context) {
    auto impl = impl_;
    Impl::ChildPtr busy;
    {
        std::lock_guard lock(impl->stateMutex);
        if (impl->closed || impl->paused) {
            throw ControlError::unavailable(closedOrChanging());
        }
        impl->paused = true;
        if (impl->active) {
            busy = impl->child;
        }
    }
    // The query in progress fails at once instead of reading across the change.
    if (busy) {
        busy->kill();
    }
    auto resume = [impl] {
        std::lock_guard lock(impl->stateMutex);
        impl->paused = false;
    };

    const Clock::TimePoint deadline = impl->clock.now() + controlLimit;
    std::function<Unit()> stopWorker = [impl, deadline] {
        impl->stopCurrent(deadline);
        return Unit{};
    };
    std::function<void()> killCurrent = [impl] { impl->killCurrent(); };
    ControlError unconfirmed = ControlError::unavailable(cleanupUnconfirmed());
    std::exception_ptr failure;
    try {
        co_await impl->enqueue<Unit>(deadline, unconfirmed, killCurrent, std::move(stopWorker));
        context.throwIfCancelled();
        co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    resume();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

boost::asio::awaitable<bool> SimAccessibilityProcess::close() {
    auto impl = impl_;
    Impl::ChildPtr busy;
    {
        std::lock_guard lock(impl->stateMutex);
        impl->closed = true;
        if (impl->active) {
            busy = impl->child;
        }
    }
    if (busy) {
        busy->kill();
    }
    const Clock::TimePoint deadline = impl->clock.now() + controlLimit;
    std::function<bool()> stopWorker = [impl, deadline] {
        try {
            impl->stopCurrent(deadline);
            return true;
        } catch (const ControlError&) {
            return false;
        }
    };
    std::function<void()> killCurrent = [impl] { impl->killCurrent(); };
    ControlError unconfirmed = ControlError::unavailable(cleanupUnconfirmed());
    try {
        co_return co_await impl->enqueue<bool>(deadline, unconfirmed, killCurrent, std::move(stopWorker));
    } catch (const ControlError&) {
        co_return false;
    }
}

boost::asio::awaitable<void> SimAccessibilityProcess::restart() {
    auto impl = impl_;
    impl->throwIfClosedOrChanging();
    const Clock::TimePoint deadline = impl->clock.now() + controlLimit;
    std::function<Unit()> stopWorker = [impl, deadline] {
        impl->throwIfClosedOrChanging();
        impl->stopCurrent(deadline);
        return Unit{};
    };
    ControlError unconfirmed = ControlError::unavailable(cleanupUnconfirmed());
    std::function<void()> nothing;
    co_await impl->enqueue<Unit>(deadline, unconfirmed, nothing, std::move(stopWorker));
}

} // namespace obrisk
