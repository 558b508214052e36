#pragma once

// The one source of time: every duration is measured and slept on an injected Clock, so tests run
// every time rule in virtual time, and every record's wall time is read from it, so tests choose it.
//
//   Clock& clock = Clock::live();                         // the process's live clock
//   auto start = clock.now();
//   Clock::WallTime at = clock.wallNow();                 // the calendar's time, for records
//   co_await clock.sleep(250ms, context.stopToken());     // in a coroutine; throws Cancelled
//   clock.sleepFor(250ms, context.stopToken());           // on a plain thread; throws Cancelled
//   clock.sleepAsync(250ms, stop, [](bool elapsed) {...}); // callback form, for latches and timers
//
//   VirtualClock fake;                 // in tests
//   fake.advance(10s);                 // wakes every due sleeper, earliest deadline first
//   fake.setWallTime(when);            // the wall time jumps (as when the system's time is set)
//
// Moderately heavy: pulls <boost/asio/awaitable.hpp> for the coroutine sleep.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace obrisk {

// The system's continuous monotonic clock: CLOCK_BOOTTIME keeps running while the machine sleeps
// and never goes backwards (CLOCK_MONOTONIC where boottime is missing).
struct BootClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = BootClock::time_point;
    using WallTime = std::chrono::system_clock::time_point;
    // Gets true when the sleep ran its full duration, false when it was cancelled first.
    using SleepDone = std::function<void(bool elapsed)>;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    // The wall-clock (calendar) time: what records carry and people read. Unlike now(), it may
    // jump when the system's time is set; never measure a duration with it.
    virtual WallTime wallNow() const = 0;

    // Calls `done` exactly once: with true once `duration` has passed, with false as soon as `stop`
    // is requested. It runs on the clock's own thread, in VirtualClock::advance, in the thread that
    // requested the stop, or inline when the outcome is already known; keep it short and never
    // block in it.
    virtual void sleepAsync(Duration duration, std::stop_token stop, SleepDone done) = 0;

    // Suspends the calling coroutine; resumes on the coroutine's own executor (an actor's strand
    // stays its strand). Throws Cancelled at once when `stop` is requested.
    boost::asio::awaitable<void> sleep(Duration duration, std::stop_token stop = {});

    // Blocks a plain thread (never an executor's thread). Throws Cancelled when `stop` is requested.
    void sleepFor(Duration duration, const std::stop_token& stop = {});

    // The shared live clock of this process, created on first use and never destroyed.
    static Clock& live();
};

class LiveClock final : public Clock {
public:
    LiveClock();
    ~LiveClock() override;
    LiveClock(const LiveClock&) = delete;
    LiveClock& operator=(const LiveClock&) = delete;

    TimePoint now() const override;
    WallTime wallNow() const override;
    void sleepAsync(Duration duration, std::stop_token stop, SleepDone done) override;

private:
    struct Timer;
    std::unique_ptr<Timer> timer_;
};

// Time stands still until a test advances it; the wall time moves with it.
class VirtualClock final : public Clock {
public:
    // 2024-06-01 12:00:00 UTC: a fixed wall time, so records made in a test read the same every run.
    static constexpr WallTime defaultWallStart{std::chrono::seconds(1717243200)};

    // Starts one hour past the origin, so that "zero" never looks like a real reading.
    explicit VirtualClock(TimePoint start = TimePoint{std::chrono::hours(1)},
                          WallTime wallStart = defaultWallStart);
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    TimePoint now() const override;
    // The wall start plus the time advanced since (or since the last setWallTime).
    WallTime wallNow() const override;
    void sleepAsync(Duration duration, std::stop_token stop, SleepDone done) override;

    // Sets the wall time from now on, as when the system's time is set; sleepers and now() are not
    // affected.
    void setWallTime(WallTime at);

    // Moves time forward by `by`, waking every sleeper due by then in deadline order (arrival order
    // for equal deadlines). While a sleeper's callback runs, now() reads that sleeper's deadline.
    // Sleepers that the callbacks add and that fall due within `by` wake in the same call.
    // Coroutine sleepers resume when their executor next runs.
    void advance(Duration by);
    // Advances to the earliest pending deadline, if any; returns whether a sleeper woke.
    bool advanceToNext();

    // Sleepers still waiting.
    std::size_t sleeperCount() const;
    std::optional<TimePoint> nextDeadline() const;
    // Blocks until at least `count` sleepers wait: lets a test meet a sleeper on another thread
    // without guessing how long it takes to get there.
    void waitForSleepers(std::size_t count) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace obrisk
