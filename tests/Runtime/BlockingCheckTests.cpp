/*
 * Runs a table of blocking calls in the places where they must stop the process and in those where
 * they must return. Each call dies once in a pool handler and once in a handler of the main loop,
 * with a message that names it, then runs to its end as an offloaded job and directly on the test
 * thread. The death cases build their pool or loop inside the EXPECT_DEATH statement, so it lives
 * in the process that dies.
 */
#include "Runtime/Actor.h"
#include "Runtime/BlockingCheck.h"
#include "Runtime/Clock.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"
#include "Runtime/SerialQueue.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct BlockingCall {
    std::string name;
    std::function<void()> call;
};

// Each entry builds what it blocks on, so it can run again in any place. The name must match the
// start of the message the check prints.
std::vector<BlockingCall> blockingCalls() {
    return {
        {"SerialQueue::sync",
         [] {
             SerialQueue queue("test.blocked");
             queue.sync([] {});
         }},
        {"OneShot::wait",
         [] {
             OneShot<int> settled;
             settled.settle(1);
             settled.wait();
         }},
        {"OneShot::waitFor", [] { OneShot<int>().waitFor(1ms); }},
        {"Actor::callSync",
         [] {
             ExecutorPool other(1);
             Actor actor(other.executor());
             actor.callSync([]() -> boost::asio::awaitable<int> { co_return 1; }());
         }},
        {"VirtualClock::waitForSleepers", [] { VirtualClock().waitForSleepers(0); }},
        {"runToEnd", [] { runToEnd([]() -> boost::asio::awaitable<int> { co_return 1; }()); }},
    };
}

// Every blocking call of the Runtime stops a debug build on an executor-pool thread and on the main
// loop while it runs handlers, even when it would not have had to wait this time; the blocking pool,
// and the main thread between its loop's turns, may block.
TEST(BlockingCheck, BlockingCallsStopOnPoolAndMainThreadsOnly) {
#ifdef NDEBUG
    GTEST_SKIP() << "an optimized build checks nothing";
#endif
    // Runs each death test in a freshly started copy of the test program, since threads of earlier
    // rounds may exist by the time of the next one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const BlockingCall& blocking : blockingCalls()) {
        const std::string& name = blocking.name;
        const std::function<void()>& call = blocking.call;
        SCOPED_TRACE(name);
        std::string message = name + " would block a thread of ";
        EXPECT_DEATH(
            {
                ExecutorPool pool(1);
                std::promise<void> ran;
                boost::asio::post(pool.executor(), [&] {
                    call();
                    ran.set_value();
                });
                ran.get_future().wait();
            },
            message + "the executor pool");
        EXPECT_DEATH(
            {
                LoopMainExecutor main;
                main.post(call);
                main.poll();
            },
            message + "the main executor");

        std::function<void()> job = call;
        LoopMainExecutor main;
        std::future<void> offloaded = submitTo(main.executor(), offload(job));
        // The job is submitted through the main loop, so the loop has to turn until the future is
        // ready; calling get() first would block the only thread that turns it.
        ASSERT_TRUE(main.runUntil([&] { return offloaded.wait_for(0s) == std::future_status::ready; }));
        EXPECT_NO_THROW(offloaded.get());
        call();
        EXPECT_EQ(BlockingCheck::forbiddenHere(), nullptr);
    }
}

} // namespace
} // namespace obrisk
