// Admission and draining of a controller's device calls, on the virtual clock: refusals and their
// texts, drains that end when the last call does (however many overlap) or at their limit, the
// cancellable drain, and calls that outlive a drain still counted out.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Stream/ControllerWork.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct WorkFixture {
    VirtualClock clock;
    boost::asio::io_context io;
    ControllerWork work{clock};

    template <class T>
    std::future<T> start(boost::asio::awaitable<T> task) {
        auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
        settle();
        return future;
    }

    void settle() {
        io.restart();
        io.poll();
    }

    void advance(Clock::Duration by) {
        clock.advance(by);
        settle();
    }

    // A call that lasts `duration` of virtual time and answers 7.
    std::future<int> call(Clock::Duration duration) {
        return start(work.track([this, duration]() -> boost::asio::awaitable<int> {
            co_await clock.sleep(duration);
            co_return 7;
        }));
    }

    // A call that runs until `release` is settled.
    std::future<int> callUntil(OneShot<> release) {
        return start(work.track([release]() -> boost::asio::awaitable<int> {
            co_await release.value();
            co_return 7;
        }));
    }
};

template <class T>
bool isReady(const std::future<T>& future) {
    return future.wait_for(0s) == std::future_status::ready;
}

template <class T>
std::string refusal(std::future<T>& future) {
    try {
        future.get();
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
        return error.reason();
    }
    return "admitted";
}

TEST(ControllerWork, CloseRefusesEveryLaterCallAndWaitsForTheRunningOnes) {
    {
        WorkFixture f;
        auto closed = f.start(f.work.close(10s));
        ASSERT_TRUE(isReady(closed));
        EXPECT_TRUE(closed.get());
        auto late = f.call(1s);
        EXPECT_EQ(refusal(late), "This device's session has ended.");
        auto teardown =
            f.start(f.work.trackDuringTeardown([]() -> boost::asio::awaitable<int> { co_return 1; }));
        EXPECT_EQ(refusal(teardown), "This device's session has ended.");
    }
    {
        // A call of 3 s within a 10 s limit: the close answers true when the call ends.
        WorkFixture f;
        auto running = f.call(3s);
        auto closed = f.start(f.work.close(10s));
        f.advance(2999ms);
        EXPECT_FALSE(isReady(closed));
        f.advance(1ms);
        ASSERT_TRUE(isReady(closed));
        EXPECT_TRUE(closed.get());
        EXPECT_EQ(running.get(), 7);
    }
    {
        // Within 1 s it answers false at 1 s; the call still completes and is counted out.
        WorkFixture f;
        auto running = f.call(3s);
        auto closed = f.start(f.work.close(1s));
        f.advance(1s);
        ASSERT_TRUE(isReady(closed));
        EXPECT_FALSE(closed.get());
        EXPECT_EQ(f.work.activeCount(), 1);
        f.advance(2s);
        EXPECT_EQ(running.get(), 7);
        EXPECT_EQ(f.work.activeCount(), 0);
        EXPECT_EQ(f.clock.sleeperCount(), 0u);
    }
}

TEST(ControllerWork, ASuspensionRefusesNewCallsWithItsTextUntilResumed) {
    WorkFixture f;
    OneShot<> release;
    auto running = f.callUntil(release);
    f.work.suspend("Waiting for a fresh Android frame.");
    auto refused = f.call(0s);
    EXPECT_EQ(refusal(refused), "Waiting for a fresh Android frame.");
    // Teardown work is not held back by a suspension.
    auto teardown = f.start(f.work.trackDuringTeardown([]() -> boost::asio::awaitable<int> { co_return 3; }));
    EXPECT_EQ(teardown.get(), 3);
    release.settle();
    f.settle();
    EXPECT_EQ(running.get(), 7);
    f.work.resume();
    auto admitted = f.call(0s);
    f.settle();
    EXPECT_EQ(admitted.get(), 7);

    // A closed work answers its end even while suspended; a body's error passes through, counted out.
    auto failing = f.start(f.work.track([]() -> boost::asio::awaitable<int> {
        throw ControlError::failed("device said no");
        co_return 0;
    }));
    try {
        failing.get();
        ADD_FAILURE();
    } catch (const ControlError& error) {
        EXPECT_EQ(error.reason(), "device said no");
    }
    EXPECT_EQ(f.work.activeCount(), 0);
    f.work.suspend("The Android session is ending.");
    f.start(f.work.close(1s)).get();
    auto late = f.call(0s);
    EXPECT_EQ(refusal(late), "This device's session has ended.");
}

TEST(ControllerWork, OverlappingDrainsAllWakeWhenTheLastCallEnds) {
    WorkFixture f;
    auto first = f.call(2s);
    auto second = f.call(5s);
    auto drainA = f.start(f.work.suspendAndDrain("The Android stream is reconnecting.", 10s));
    f.advance(1s);
    auto drainB = f.start(f.work.suspendAndDrain("The emulator is reconnecting.", 10s));
    auto drainC = f.start(f.work.close(20s));
    f.advance(3999ms);
    EXPECT_FALSE(isReady(drainA) || isReady(drainB) || isReady(drainC));
    f.advance(1ms);
    ASSERT_TRUE(isReady(drainA) && isReady(drainB) && isReady(drainC));
    EXPECT_TRUE(drainA.get());
    EXPECT_TRUE(drainB.get());
    EXPECT_TRUE(drainC.get());
    EXPECT_EQ(first.get() + second.get(), 14);
    EXPECT_EQ(f.clock.sleeperCount(), 0u);
}

TEST(ControllerWork, TeardownDrainThrowsWhenACallNeverEnds) {
    WorkFixture f;
    OneShot<> never;
    auto stuck = f.callUntil(never);
    auto drain = f.start(f.work.drainForTeardown("The Android session is ending.", 10s));
    f.advance(9s);
    EXPECT_FALSE(isReady(drain));
    f.advance(1s);
    ASSERT_TRUE(isReady(drain));
    try {
        drain.get();
        ADD_FAILURE() << "the drain did not fail";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        EXPECT_EQ(error.reason(), "A device call did not finish in 10 seconds.");
    }
    EXPECT_EQ(f.work.suspension(), "The Android session is ending.");
    never.settle();
    f.settle();
    EXPECT_EQ(stuck.get(), 7);
    EXPECT_EQ(f.work.activeCount(), 0);
}

TEST(ControllerWork, CancelableDrainPollsUntilIdleOrCancelled) {
    WorkFixture f;
    auto running = f.call(100ms);
    std::stop_source stop;
    auto drained =
        f.start(f.work.suspendAndDrainCancelable("The emulator is reconnecting.", stop.get_token()));
    f.advance(80ms);
    EXPECT_FALSE(isReady(drained));
    f.advance(40ms); // the call ended at 100 ms; the poll at 120 ms sees it
    ASSERT_TRUE(isReady(drained));
    EXPECT_TRUE(drained.get());

    f.work.resume();
    auto endless = f.call(1h);
    auto cancelled =
        f.start(f.work.suspendAndDrainCancelable("The emulator is reconnecting.", stop.get_token()));
    f.advance(40ms);
    EXPECT_FALSE(isReady(cancelled));
    stop.request_stop();
    f.settle();
    ASSERT_TRUE(isReady(cancelled));
    EXPECT_FALSE(cancelled.get());
    EXPECT_EQ(f.work.suspension(), "The emulator is reconnecting.");
    f.advance(1h);
    EXPECT_EQ(running.get() + endless.get(), 14);
}

} // namespace
} // namespace obrisk
