/*
 * Checks that tasks are tied to the life of an owner: a delayed or spawned task starts only while
 * the owner exists, and a running one keeps it alive. Everything is driven by hand on one thread.
 * Virtual time moves only through advance and queued handlers run only in settle, so a step is a
 * change followed by settle.
 */
#include "DeviceControl/Core/ControlTasks.h"
#include "ReadyHandlers.h"
#include "Runtime/OneShot.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// A stand-in for the core: an actor on the test's loop whose lifetime the tasks ask for.
struct TaskOwner {
    boost::asio::io_context io;
    VirtualClock clock;
    Actor strand{io.get_executor()};
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    // A weak copy, so owner stays the fixture's one strong reference and resetting it ends the
    // owner unless a task holds it.
    std::weak_ptr<const void> watched = owner;
    // The lambda captures this, so the fixture has to stay at one address while tasks exists.
    ControlTasks tasks{strand, [this] { return watched; }};
    int ran = 0;

    ControlTasks::Task counting() {
        return [this]() -> boost::asio::awaitable<void> { return count(&ran); };
    }
    static boost::asio::awaitable<void> count(int* ran) {
        ++*ran;
        co_return;
    }
    void settle() { testing::runReadyHandlers(io); }
};

TEST(ControlTasks, ATimerRunsItsWorkOnlyWhenItsTimeComesWhileTheOwnerLives) {
    struct Case {
        const char* name;
        bool stopFirst;
        bool ownerGone;
        int runs;
    };
    for (const Case& c : {Case{"due", false, false, 1}, Case{"stopped before its time", true, false, 0},
                          Case{"owner gone before its time", false, true, 0}}) {
        SCOPED_TRACE(c.name);
        TaskOwner fixture;
        std::stop_source stop;
        fixture.tasks.after(fixture.clock, 30s, stop.get_token(), fixture.counting(), "test");
        // Lets the work queued by after run before time moves, so the 30 s count from zero.
        fixture.settle();
        fixture.clock.advance(29s);
        fixture.settle();
        EXPECT_EQ(fixture.ran, 0) << "not before its time";

        if (c.stopFirst) {
            stop.request_stop();
        }
        if (c.ownerGone) {
            fixture.owner.reset();
        }
        fixture.clock.advance(1s);
        fixture.settle();
        EXPECT_EQ(fixture.ran, c.runs);
        EXPECT_EQ(fixture.clock.sleeperCount(), 0u) << "the timer leaves nothing behind";
    }
}

TEST(ControlTasks, ATaskHoldsItsOwnerUntilItEndsAndNoneStartsOnceTheOwnerIsGone) {
    TaskOwner fixture;
    OneShot<> gate;
    // The gate is a parameter, not a capture, because parameters are copied into the coroutine's
    // frame and outlive the lambda.
    auto waiting = [](OneShot<> gate) -> boost::asio::awaitable<void> { co_await gate.value(); };
    fixture.tasks.spawn(waiting(gate), "test");
    fixture.settle();

    fixture.owner.reset();
    EXPECT_FALSE(fixture.watched.expired()) << "the running task holds the owner";
    gate.settle();
    fixture.settle();
    EXPECT_TRUE(fixture.watched.expired()) << "the owner goes with the task";

    // Calling count merely creates the coroutine; its body waits to be awaited, so ran stays 0 if
    // the task is dropped.
    fixture.tasks.spawn(TaskOwner::count(&fixture.ran), "test");
    fixture.settle();
    EXPECT_EQ(fixture.ran, 0);
}

} // namespace
} // namespace obrisk
