#pragma once

// Admission of the device calls of one controller: new calls are refused while the session is
// suspended (a stream reconnecting, no fresh frame yet) or once it has ended, and a teardown can
// wait until the calls already running have finished. Running calls are never cancelled.
//
//   auto shot = co_await work.track([&]() -> boost::asio::awaitable<ControlImage> { ... });
//   work.suspend("The Android stream is reconnecting.");  ...  work.resume();
//   bool drained = co_await work.suspendAndDrain("The emulator is reconnecting.", 10s);
//   co_await work.drainForTeardown("The Android session is ending.", 10s);  // throws when calls remain
//   bool idle = co_await work.close(10s);                 // refuses every later call for good
//
// A refusal is ControlError unavailable: "This device's session has ended." once closed (checked
// first), else the suspension text. Every drain running when the last call ends wakes then, however
// many overlap; none sits out its limit while nothing runs. Thread-safe; the lock is held for a few
// field operations only, never while anything waits. Time is the injected clock's.

#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace obrisk {

class ControllerWork {
public:
    static constexpr std::string_view endedText = "This device's session has ended.";
    static constexpr auto cancelablePoll = std::chrono::milliseconds(40);

    // One admitted call; counted out when it goes, on every way out.
    class [[nodiscard]] Admission {
    public:
        Admission(Admission&& other) noexcept : work_(std::exchange(other.work_, nullptr)) { }
        Admission& operator=(Admission&&) = delete;
        Admission(const Admission&) = delete;
        ~Admission() {
            if (work_) {
                work_->finish();
            }
        }

    private:
        friend class ControllerWork;
        explicit Admission(ControllerWork* work) noexcept : work_(work) { }
        ControllerWork* work_;
    };

    explicit ControllerWork(Clock& clock = Clock::live()) : clock_(clock) { }
    ControllerWork(const ControllerWork&) = delete;
    ControllerWork& operator=(const ControllerWork&) = delete;

    // Admits one call or throws the refusal; the teardown form ignores a suspension.
    Admission admit();
    Admission admitDuringTeardown();

    // Runs `body` as one admitted call and gives its result or rethrows its error.
    template <class Body>
    auto track(Body body) -> decltype(body()) {
        Admission admitted = admit();
        co_return co_await body();
    }
    template <class Body>
    auto trackDuringTeardown(Body body) -> decltype(body()) {
        Admission admitted = admitDuringTeardown();
        co_return co_await body();
    }

    void suspend(std::string reason);
    void resume();

    // Suspends with `reason` (or closes), then waits up to `within` for the running calls: true
    // once none runs, false when some still ran at the limit (the suspension stays either way).
    boost::asio::awaitable<bool> suspendAndDrain(std::string reason, Clock::Duration within);
    boost::asio::awaitable<bool> close(Clock::Duration within);
    // As suspendAndDrain, but ControlError failed "A device call did not finish in <s> seconds."
    // when calls remain.
    boost::asio::awaitable<void> drainForTeardown(std::string reason, Clock::Duration within);
    // Suspends with `reason` and looks every 40 ms whether the calls have finished: true once none
    // runs, false as soon as `stop` is requested (the suspension stays).
    boost::asio::awaitable<bool> suspendAndDrainCancelable(std::string reason, std::stop_token stop);

    std::int64_t activeCount() const;
    bool isClosed() const;
    std::optional<std::string> suspension() const;

private:
    void finish() noexcept;
    // Sets the suspension or the closed flag and answers the latch to wait for, or nothing when no
    // call runs. Drains that overlap share the latch the first of them installed.
    std::optional<OneShot<>> startDrain(std::optional<std::string> reason, bool closing);

    Clock& clock_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::optional<std::string> suspension_;
    std::int64_t active_ = 0;
    std::optional<OneShot<>> idle_;
};

} // namespace obrisk
