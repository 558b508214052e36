#pragma once

// A value settled once and awaited by any number of waiters, with an optional time limit per wait.
//
//   OneShot<int> reply;                                   // copies share one latch
//   reply.settle(42);                                     // first settle wins; later ones change nothing
//   int v = co_await reply.value();                       // waits as long as it takes (not cancellable)
//   std::optional<int> r = co_await reply.value(2s, clock); // absent once 2 s pass first
//   int w = reply.wait();  auto x = reply.waitFor(2s);    // the same from a plain thread
//
//   OneShot<> quitting;  quitting.settle();               // a latch without a value
//
// A timed wait leaves nothing behind: when the value comes first its timer is cancelled, when the
// time comes first its waiter is removed from the latch.
// Moderately heavy: pulls Boost.Asio's coroutine support (Await.h).

#include "Runtime/Await.h"
#include "Runtime/BlockingCheck.h"
#include "Runtime/Clock.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace obrisk {

// The value of a latch that carries none.
struct Unit {
    bool operator==(const Unit&) const = default;
};

template <class T = Unit>
class OneShot {
public:
    using Waiter = std::function<void(const T&)>;

    OneShot() : state_(std::make_shared<State>()) { }

    // Settles the latch unless it already is; returns whether this call settled it. Waiters are
    // resumed in arrival order, after the lock is released.
    bool settle(T value) const {
        std::map<std::uint64_t, Waiter> taken;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->value) {
                return false;
            }
            state_->value.emplace(std::move(value));
            taken.swap(state_->waiters);
        }
        state_->settled.notify_all();
        const T& settled = *state_->value; // never changes again
        for (auto& [id, waiter] : taken) {
            waiter(settled);
        }
        return true;
    }

    bool settle() const
        requires std::same_as<T, Unit>
    {
        return settle(Unit{});
    }

    bool isSettled() const {
        std::lock_guard lock(state_->mutex);
        return state_->value.has_value();
    }

    std::optional<T> peek() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Calls `waiter` once with the value: at once when settled, otherwise from settle().
    void whenSettled(Waiter waiter) const { addWaiter(std::move(waiter)); }

    // Calls `done` once: with the value, or with nothing once `within` has passed on `clock` first.
    void whenSettledWithin(Clock::Duration within, Clock& clock,
                           std::function<void(std::optional<T>)> done) const {
        struct Race {
            std::atomic<bool> decided{false};
            std::stop_source timerStop;
            std::atomic<std::uint64_t> waiterId{0};
            std::function<void(std::optional<T>)> done;
        };
        auto race = std::make_shared<Race>();
        race->done = std::move(done);
        std::uint64_t id = addWaiter([race](const T& value) {
            if (race->decided.exchange(true)) {
                return;
            }
            race->timerStop.request_stop();
            race->done(value);
        });
        if (id == 0) {
            return; // settled already, answered inline
        }
        race->waiterId = id;
        // The timer also answers when its sleep ends early (the clock went away): no waiter hangs.
        clock.sleepAsync(within, race->timerStop.get_token(), [race, state = state_](bool) {
            if (race->decided.exchange(true)) {
                return;
            }
            {
                std::lock_guard lock(state->mutex);
                state->waiters.erase(race->waiterId.load());
            }
            race->done(std::nullopt);
        });
    }

    boost::asio::awaitable<T> value() const {
        return awaitCallback<T>([state = state_](Resolver<T> resolve) {
            OneShot(state).whenSettled([resolve = std::move(resolve)](const T& value) { resolve(value); });
        });
    }

    boost::asio::awaitable<std::optional<T>> value(Clock::Duration within,
                                                   Clock& clock = Clock::live()) const {
        return awaitCallback<std::optional<T>>(
            [state = state_, within, &clock](Resolver<std::optional<T>> resolve) {
                OneShot(state).whenSettledWithin(within, clock, std::move(resolve));
            });
    }

    // Blocking forms for plain threads; never call them on an executor's thread (BlockingCheck).
    T wait() const {
        BlockingCheck::check("OneShot::wait");
        std::unique_lock lock(state_->mutex);
        state_->settled.wait(lock, [&] { return state_->value.has_value(); });
        return *state_->value;
    }

    std::optional<T> waitFor(Clock::Duration within, Clock& clock = Clock::live()) const {
        BlockingCheck::check("OneShot::waitFor");
        struct Outcome {
            std::mutex mutex;
            std::condition_variable ready;
            std::optional<std::optional<T>> result;
        };
        auto outcome = std::make_shared<Outcome>();
        whenSettledWithin(within, clock, [outcome](std::optional<T> value) {
            {
                std::lock_guard lock(outcome->mutex);
                outcome->result.emplace(std::move(value));
            }
            outcome->ready.notify_all();
        });
        std::unique_lock lock(outcome->mutex);
        outcome->ready.wait(lock, [&] { return outcome->result.has_value(); });
        return std::move(*outcome->result);
    }

    // Waiters not yet resumed (for tests: a timed wait must leave none behind).
    std::size_t waiterCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiters.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<T> value;
        std::map<std::uint64_t, Waiter> waiters; // by arrival
        std::uint64_t nextId = 1;
    };

    explicit OneShot(std::shared_ptr<State> state) : state_(std::move(state)) { }

    // Returns the waiter's id, or 0 when the latch was settled and the waiter already ran.
    std::uint64_t addWaiter(Waiter waiter) const {
        std::unique_lock lock(state_->mutex);
        if (state_->value) {
            lock.unlock();
            waiter(*state_->value);
            return 0;
        }
        std::uint64_t id = state_->nextId++;
        state_->waiters.emplace(id, std::move(waiter));
        return id;
    }

    std::shared_ptr<State> state_;
};

} // namespace obrisk
