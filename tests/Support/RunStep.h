#pragma once

// Runs one coroutine (an awaitable, or a function returning one) to its end on a private io_context
// run by a thread of its own, and returns what it returned (or throws what it threw). Given a virtual
// clock, the clock moves on to its next timer whenever the coroutine waits on one, so time rules run
// without waiting; without one, only the coroutine's own events finish it.
//
//   auto session = runStep(AgentSession::start("PHONE1", options), &clock);

#include "Runtime/Clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <utility>

namespace obrisk::testing {

template <class Work>
auto runStep(Work work, VirtualClock* clock = nullptr) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    // Kept until the end: work that resumes from another thread must find the loop still running.
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (clock && clock->sleeperCount() > 0) {
            clock->advanceToNext();
        }
    }
    guard.reset();
    runner.join();
    return future.get();
}

} // namespace obrisk::testing
