#pragma once

// The main executor of the host's tests: the test thread runs it, and time stands still on the
// virtual clock until a test moves it.

#include "Runtime/Actor.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace obrisk::testing {

using namespace std::chrono_literals;

struct MainLoop {
    // Starts `operation` on the main executor; the future is ready once the loop has run it to its end.
    template <class T>
    std::future<T> start(boost::asio::awaitable<T> operation) {
        return submitTo(main.executor(), std::move(operation));
    }

    // Runs the loop until the future is ready (a real-time guard keeps a broken test from hanging).
    template <class T>
    T finish(std::future<T>& pending) {
        EXPECT_TRUE(main.runUntil([&] { return ready(pending); }));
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
        EXPECT_TRUE(main.runUntil([this] { return clock.sleeperCount() > 0; }));
        advance(by);
    }

    LoopMainExecutor main;
    VirtualClock clock;
};

} // namespace obrisk::testing
