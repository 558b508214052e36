#pragma once

// Runs a call that takes a stop on a private io_context run by a thread of its own, waits until
// `reached` says the call waits on what it should (a tool that never ends, a peer that never
// answers), asks for the stop and answers what the call then ended with (or throws what it threw),
// within the bounded wait.
//
//   EXPECT_THROW(stoppedWhileWaiting([&](std::stop_token stop) { return lane.frame(540, stop); },
//                                    [&] { return server.waitForLine("stalling getScreenshot"); }),
//                Cancelled);

#include "BoundedWait.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <thread>

namespace obrisk::testing {

template <class Call>
auto stoppedWhileWaiting(Call call, const std::function<bool()>& reached) {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    // The loop ends only after the call did, whatever it ended with.
    struct Joined {
        decltype(guard)& work;
        std::thread& thread;
        ~Joined() {
            work.reset();
            thread.join();
        }
    } joined{guard, runner};
    std::stop_source leaving;
    auto pending = boost::asio::co_spawn(io, call(leaving.get_token()), boost::asio::use_future);
    EXPECT_TRUE(reached()) << "the call never reached what it waits on";
    leaving.request_stop();
    return settled(std::move(pending), "the given-up call");
}

} // namespace obrisk::testing
