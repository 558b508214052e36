#pragma once

// A serial queue on a thread of its own, for the simulator's frame, input and message state:
// work runs one item at a time in the order it was queued, and timed work waits on the injected
// clock, so every time rule of its users runs in virtual time in tests.
//
//   SimQueue queue("local.obrisk.devices.sim-input");
//   queue.async([&] { ... });                       // queued, returns at once
//   int n = queue.sync([&] { return count; });      // waits for its turn (inline on the queue itself)
//   queue.after(100ms, [&] { ... });                // queued once 100 ms have passed on the clock
//
// Destroying the queue runs what is already queued, drops timed work that is not yet due and joins
// the thread; destroyed from one of its own items (its owner released there), it drops what is still
// queued, since that work reaches the owner, and lets the thread finish on its own.
// Light header: standard library and the clock.

#include "Runtime/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace obrisk {

class SimQueue {
public:
    explicit SimQueue(std::string label, Clock& clock = Clock::live());
    ~SimQueue();
    SimQueue(const SimQueue&) = delete;
    SimQueue& operator=(const SimQueue&) = delete;

    const std::string& label() const noexcept;
    Clock& clock() const noexcept;
    // True on the queue's own thread.
    bool isCurrent() const noexcept;

    void async(std::function<void()> work);
    // Runs `work` once `delay` has passed on the clock; dropped when the queue goes away first.
    void after(Clock::Duration delay, std::function<void()> work);
    // Runs `work` on the queue and waits for it; inline when already on the queue. Exceptions pass
    // through to the caller.
    void syncVoid(const std::function<void()>& work);

    template <class F>
    auto sync(F&& work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncVoid(std::function<void()>(std::ref(work)));
        } else {
            std::optional<R> result;
            syncVoid([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
