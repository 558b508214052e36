#include "Devices/Simulator/Link/SimulatorCleanup.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

TEST(SimulatorCleanupProblem, NamesEachUnconfirmedStepInOrder) {
    const std::string controller = "The simulator log stream process did not exit.";
    struct Case {
        std::optional<std::string> controller;
        bool stopped;
        std::optional<bool> drained;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, true, true, std::nullopt},
        {std::nullopt, true, false, SimulatorCleanup::drainText},
        {std::nullopt, false, std::nullopt,
         std::string(SimulatorCleanup::timeoutText) + " " + SimulatorCleanup::drainText},
        {controller, false, std::nullopt,
         controller + " " + SimulatorCleanup::timeoutText + " " + SimulatorCleanup::drainText},
        {controller, true, true, controller},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimulatorCleanup::problem(c.controller, c.stopped, c.drained), c.expected);
    }
}

// A stop that outlives its limit, a second stop that only waits, and a late result kept for later.
TEST(SimulatorCleanupServices, RunsTheWorkOnceAndKeepsALateResult) {
    VirtualClock clock;
    SimulatorCleanup::Services services(clock);
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });

    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto work = [&] {
        ++runs;
        released.wait();
        return true;
    };

    auto first = boost::asio::co_spawn(io, services.stop(5s, work), boost::asio::use_future);
    clock.waitForSleepers(1);
    clock.advance(4999ms);
    EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(first.get(), std::nullopt);

    auto second = boost::asio::co_spawn(io, services.stop(5s, work), boost::asio::use_future);
    clock.waitForSleepers(1);
    clock.advance(5s);
    EXPECT_EQ(second.get(), std::nullopt);

    // A stop that waits when the work returns has its answer then, with no time passed; once the
    // work has returned, a stop answers at once.
    auto third = boost::asio::co_spawn(io, services.stop(5s, work), boost::asio::use_future);
    clock.waitForSleepers(1);
    release.set_value();
    ASSERT_EQ(third.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(third.get(), true);
    auto fourth = boost::asio::co_spawn(io, services.stop(5s, work), boost::asio::use_future);
    ASSERT_EQ(fourth.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(fourth.get(), true);
    EXPECT_EQ(runs.load(), 1);

    guard.reset();
    runner.join();
}

TEST(SimulatorCleanupServices, AWorkThatThrowsCountsAsNotDrained) {
    VirtualClock clock;
    SimulatorCleanup::Services services(clock);
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(
        io, services.stop(5s, []() -> bool { throw std::runtime_error("daemon gone"); }),
        boost::asio::use_future);
    while (result.wait_for(1ms) != std::future_status::ready) {
        io.run_for(5ms);
        io.restart();
    }
    EXPECT_EQ(result.get(), false);
}

} // namespace
} // namespace obrisk
