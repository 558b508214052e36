/*
 * Tests SimInputRoute, which reads a flag in the simulator, remembers the answer with its time and
 * tells a listener about changes. A scripted reader holds each read open until the test answers
 * it, so the state can be looked at while a read is in flight. The coroutines of the fixture run
 * on an io_context with a thread of its own, and ages are measured on a virtual clock. Where a
 * read is needed, a test asks, answers the read and only then takes the result; taking the result
 * first would wait for an answer that can't come.
 */
#include "Devices/Simulator/Input/SimInputRoute.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Reads that wait until the test answers them, in the order they were asked.
struct ScriptedFlag {
    // Guards the queue and the count, as reads are asked on the loop's thread and answered on the
    // test's.
    std::mutex mutex;
    std::condition_variable asked;
    std::deque<SimInputRoute::Read> pending;
    int calls = 0;

    // The copy put in the queue and the one awaited here share one result, so settling the queued
    // copy wakes this coroutine. The lock ends before the wait: answer() needs the same mutex, and
    // holding it would block the answer being waited for.
    SimInputRoute::Reader reader() {
        return [this](std::string) -> boost::asio::awaitable<std::optional<bool>> {
            SimInputRoute::Read answer;
            {
                std::lock_guard lock(mutex);
                pending.push_back(answer);
                ++calls;
            }
            asked.notify_all();
            co_return co_await answer.value();
        };
    }
    // Answers the oldest read once it has been asked.
    void answer(std::optional<bool> value) {
        SimInputRoute::Read read;
        {
            // The read is asked on another thread and may not have arrived yet, so this waits for
            // it, for up to 5 s.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(asked.wait_for(lock, 5s, [&] { return !pending.empty(); })) << "no read was asked";
            read = pending.front();
            pending.pop_front();
        }
        // Settled after the mutex is let go, since a coroutine that wakes may go on to ask for
        // another read, which takes the mutex.
        read.settle(value);
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

struct SimInputRouteWatch : ::testing::Test {
    VirtualClock clock;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    // Must stay below the context and its guard, which the thread uses as soon as it starts. The
    // guard keeps run() from returning while there is no work yet.
    std::thread loop{[this] { io.run(); }};
    ScriptedFlag flag;
    std::shared_ptr<SimInputRoute> route =
        SimInputRoute::make("UDID-1", flag.reader(), io.get_executor(), clock);
    std::mutex toldMutex;
    std::vector<bool> told;

    SimInputRouteWatch() {
        route->setOnChange([this](bool taken) {
            std::lock_guard lock(toldMutex);
            told.push_back(taken);
        });
    }
    ~SimInputRouteWatch() override {
        // Without the guard, run() returns once its remaining work is done, and join waits for
        // that. Destroying a thread that is still joinable would end the program.
        guard.reset();
        loop.join();
    }
    // Only starts the question. The future becomes ready at once when memory can answer, otherwise
    // after the test has answered the read.
    std::future<bool> ask(Clock::Duration maxAge = 2s) {
        return boost::asio::co_spawn(io, route->isTakenOver(maxAge), boost::asio::use_future);
    }
    // A completed read with the given answer, recorded at the clock's present time.
    void readOnce(std::optional<bool> answer) {
        auto read = route->startRead();
        flag.answer(answer);
        read.wait();
    }
    std::vector<bool> toldSoFar() {
        std::lock_guard lock(toldMutex);
        return told;
    }
};

TEST(SimInputRouteParse, OnlyTheFlagSetToOneIsTaken) {
    // The name, one space and exactly 1 are needed. Blanks in front and a newline at the end don't
    // matter, but "10" or a second space makes the line count as not taken.
    const std::pair<const char*, bool> cases[] = {
        {"com.apple.coredevice.dtuhidd.active 1\n", true},  {"  com.apple.coredevice.dtuhidd.active 1", true},
        {"com.apple.coredevice.dtuhidd.active 0\n", false}, {"com.apple.coredevice.dtuhidd.active 10", false},
        {"com.apple.coredevice.dtuhidd.active  1", false},  {"", false},
    };
    for (auto [text, taken] : cases) {
        EXPECT_EQ(SimInputRoute::parse(text), taken) << text;
    }
}

TEST_F(SimInputRouteWatch, CallersDuringAReadShareItAndItsAnswer) {
    auto first = ask();
    auto second = ask();
    flag.answer(true);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(flag.callCount(), 1);
    EXPECT_EQ(route->taken(), true);
}

TEST_F(SimInputRouteWatch, FreshFreeIsAnsweredFromMemoryButTakenIsAlwaysReadAgain) {
    readOnce(false);
    clock.advance(1999ms);
    EXPECT_FALSE(ask().get());
    EXPECT_EQ(flag.callCount(), 1);

    clock.advance(1ms); // exactly 2 s old: read again
    auto stale = ask();
    flag.answer(true);
    EXPECT_TRUE(stale.get());
    EXPECT_EQ(flag.callCount(), 2);

    // The answer is only 1 ms old, yet "taken" is read again, so the end of a takeover is noticed
    // by the next question instead of after 2 s.
    clock.advance(1ms);
    auto again = ask();
    flag.answer(false);
    EXPECT_FALSE(again.get());
    EXPECT_EQ(flag.callCount(), 3);
    EXPECT_EQ(toldSoFar(), (std::vector<bool>{false, true, false}));
}

TEST_F(SimInputRouteWatch, AFailedReadFallsBackToTheLastAnswerAndIsNotRetriedWhileFresh) {
    auto never = ask();
    flag.answer(std::nullopt);
    EXPECT_FALSE(never.get()); // no answer ever: input still flows
    clock.advance(1s);
    EXPECT_FALSE(ask().get()); // a fresh failure is not read again
    EXPECT_EQ(flag.callCount(), 1);

    clock.advance(1s);
    readOnce(true);
    // This read fails after "taken" was recorded. The earlier answer stands, both for the caller
    // and in what the route remembers.
    auto failed = ask();
    flag.answer(std::nullopt);
    EXPECT_TRUE(failed.get());
    EXPECT_EQ(route->taken(), true);
}

TEST_F(SimInputRouteWatch, PrewarmReadsOnceTheLastAnswerIsHalfItsAge) {
    readOnce(false);
    clock.advance(500ms);
    // Half of 2 s is 1 s, so an answer 500 ms old starts nothing and one 1 s old does. The route's
    // own count is compared because prewarm doesn't wait, and the reader may not have been called
    // yet.
    route->prewarm(2s);
    EXPECT_EQ(route->readCount(), 1);
    clock.advance(500ms);
    route->prewarm(2s);
    EXPECT_EQ(route->readCount(), 2);
    route->prewarm(2s); // one in flight
    EXPECT_EQ(route->readCount(), 2);
    // Lets the read in flight finish before the fixture is taken down.
    flag.answer(false);
}

TEST_F(SimInputRouteWatch, AResetMakesTheReadInFlightRecordNothing) {
    readOnce(false);
    clock.advance(3s);
    auto waiting = ask();
    // Waits until the reader has been called, so that the reset really falls in the middle of the
    // read.
    while (flag.callCount() < 2) {
        std::this_thread::sleep_for(1ms);
    }
    route->reset();
    flag.answer(true);
    EXPECT_TRUE(waiting.get()); // the caller still gets the answer it waited for
    // The reset dropped the earlier answer too, and the late one belongs to a read begun before
    // it, so nothing is remembered and the listener hears nothing new.
    EXPECT_EQ(route->taken(), std::nullopt);
    EXPECT_EQ(toldSoFar(), (std::vector<bool>{false}));
}

TEST_F(SimInputRouteWatch, ReadsRunOneAtATime) {
    auto a = route->startRead();
    auto b = route->startRead();
    while (flag.callCount() < 1) {
        std::this_thread::sleep_for(1ms);
    }
    // Gives a second read that wrongly ran beside the first the time to show itself in the count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(flag.callCount(), 1); // the second waits for the first
    // The second answer waits until the second read is asked, which happens only after the first
    // is settled. Answers therefore go out in the order the reads were started.
    flag.answer(false);
    flag.answer(true);
    EXPECT_EQ(a.wait(), false);
    EXPECT_EQ(b.wait(), true);
}

TEST(SimInputRouteFlagReader, RunsNotifyutilInTheSimulatorAndTurnsFailuresIntoNoAnswer) {
    std::vector<std::string> seen;
    Clock::Duration timeout{};
    bool fail = false;
    // Notes the command line, with the tool put in front, and the time limit, then either throws
    // or gives the text of a flag that is set.
    SimToolRun run = [&](std::filesystem::path tool, std::vector<std::string> arguments,
                         Clock::Duration limit) -> boost::asio::awaitable<std::string> {
        seen = arguments;
        seen.insert(seen.begin(), tool.string());
        timeout = limit;
        if (fail) {
            throw std::runtime_error("xcrun exited 1");
        }
        co_return "com.apple.coredevice.dtuhidd.active 1\n";
    };
    auto reader = SimInputRoute::flagReader(run, "/usr/bin/xcrun");
    boost::asio::io_context io;
    auto taken = boost::asio::co_spawn(io, reader("ABC"), boost::asio::use_future);
    // No other thread runs this context, so run() has to come before get(); it returns once the
    // coroutine is done.
    io.run();
    EXPECT_EQ(taken.get(), true);
    EXPECT_EQ(seen, (std::vector<std::string>{"/usr/bin/xcrun", "simctl", "spawn", "ABC", "notifyutil", "-g",
                                              "com.apple.coredevice.dtuhidd.active"}));
    EXPECT_EQ(timeout, 5s);
    fail = true;
    // A context that ran out of work stays stopped. Without the restart the second run() would
    // return at once and the future would never be ready.
    io.restart();
    auto failed = boost::asio::co_spawn(io, reader("ABC"), boost::asio::use_future);
    io.run();
    EXPECT_EQ(failed.get(), std::nullopt);
}

} // namespace
} // namespace obrisk
