#pragma once

// The main executor of the host's tests: the test thread runs it, and time stands still on the
// virtual clock until a test moves it.

#include "Runtime/Actor.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace obrisk::testing {

using namespace std::chrono_literals;

struct MainLoop {
    // Time rules run on the virtual clock, so this real-time guard only stops a broken test; it is
    // generous because work that starts testbed processes may take many times longer on a loaded machine.
    static constexpr std::chrono::milliseconds kGuard = std::chrono::minutes(2);

    // Starts `operation` on the main executor; the future is ready once the loop has run it to its end.
    template <class T>
    std::future<T> start(boost::asio::awaitable<T> operation) {
        return submitTo(main.executor(), std::move(operation));
    }

    // Runs the loop until the future is ready (a real-time guard keeps a broken test from hanging:
    // past it the test fails instead of waiting on a future that nothing will complete).
    template <class T>
    T finish(std::future<T>& pending) {
        if (!main.runUntil([&] { return ready(pending); }, kGuard)) {
            throw std::runtime_error("The operation under test did not finish within the guard.");
        }
        return pending.get();
    }

    template <class T>
    T await(boost::asio::awaitable<T> operation) {
        auto pending = start(std::move(operation));
        return finish(pending);
    }

    template <class T>
    static bool ready(std::future<T>& pending) {
        return pending.wait_for(0s) == std::future_status::ready;
    }

    // Moves virtual time and lets the loop run what woke.
    void advance(Clock::Duration by) {
        clock.advance(by);
        main.poll();
    }

    // Runs the loop until something sleeps on the clock (work on other threads may come first),
    // then moves time.
    void step(Clock::Duration by) {
        EXPECT_TRUE(main.runUntil([this] { return clock.sleeperCount() > 0; }, kGuard));
        advance(by);
    }

    LoopMainExecutor main;
    VirtualClock clock;
};

} // namespace obrisk::testing
