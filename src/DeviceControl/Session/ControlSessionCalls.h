#pragma once

// What a control session has in flight: the calls it is running, whether it still takes new ones,
// and the blocking work it has sent off its strand.
//
// While the core closes the device the session drains: it refuses new calls and waits, for a
// bounded time, until the running ones have ended. Confined to the session's strand.
//
//   calls.begin();                      // or unavailable "This device is being closed."
//   ... route the call ...
//   calls.end();                        // the last one out wakes a waiting drain
//   bool idle = co_await calls.drain(patience, keepAlive);

#include "Runtime/Clock.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Actor;

class ControlSessionCalls {
public:
    static constexpr std::string_view closingMessage = "This device is being closed.";

    // The drain's patience runs as a task of `strand` on `clock`, named `timerName`.
    ControlSessionCalls(const Actor& strand, Clock& clock, std::string timerName)
        : strand_(strand), clock_(clock), timerName_(std::move(timerName)) { }
    ControlSessionCalls(const ControlSessionCalls&) = delete;
    ControlSessionCalls& operator=(const ControlSessionCalls&) = delete;

    // Counts a call in; fails unavailable with closingMessage while draining.
    void begin();
    // Counts a call out; the last one wakes the drains waiting for it.
    void end();
    // Fails unavailable with closingMessage while draining: what a long read checks between its waits.
    void refuseWhileDraining() const;

    // Refuses new calls from now on and waits up to `patience` for the running ones; true when none
    // is running any more. `keepAlive` holds the session while the patience timer may still fire.
    boost::asio::awaitable<bool> drain(Clock::Duration patience, std::shared_ptr<const void> keepAlive);
    // Takes calls again.
    void endDraining() noexcept { draining_ = false; }

    bool isDraining() const noexcept { return draining_; }
    std::int64_t activeCalls() const noexcept { return active_; }

    // Runs blocking work (the flow store, a screenshot file) on the blocking pool while the
    // strand stays free, and brings its result or failure back onto the strand. Until then it is
    // counted in offStrandWork(), so that a test driving the strand waits for it before it moves
    // virtual time.
    template <class T>
    boost::asio::awaitable<T> offStrand(std::function<T()> work);
    std::int64_t offStrandWork() const noexcept { return offStrandWork_; }

private:
    static boost::asio::awaitable<void> patienceTimer(std::shared_ptr<const void> keepAlive,
                                                      ControlSessionCalls& calls, Clock::Duration patience,
                                                      std::stop_token stop);
    void wakeDrains();

    const Actor& strand_;
    Clock& clock_;
    const std::string timerName_;
    std::int64_t active_ = 0;
    bool draining_ = false;
    std::vector<OneShot<>> drained_;
    std::int64_t offStrandWork_ = 0;
};

template <class T>
boost::asio::awaitable<T> ControlSessionCalls::offStrand(std::function<T()> work) {
    ++offStrandWork_;
    struct Counted {
        std::int64_t& count;
        ~Counted() { --count; }
    } counted{offStrandWork_};
    co_return co_await offload(std::move(work), "session.work");
}

} // namespace obrisk
