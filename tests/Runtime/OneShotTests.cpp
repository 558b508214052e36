#include "Runtime/Actor.h"
#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

TEST(OneShot, FirstSettleWinsForEarlyAndLateWaiters) {
    OneShot<std::string> latch;
    std::vector<std::string> seen;
    latch.whenSettled([&](const std::string& value) { seen.push_back("early:" + value); });
    EXPECT_TRUE(latch.settle("first"));
    EXPECT_FALSE(latch.settle("second"));
    latch.whenSettled([&](const std::string& value) { seen.push_back("late:" + value); });
    EXPECT_EQ(seen, (std::vector<std::string>{"early:first", "late:first"}));
    EXPECT_EQ(latch.wait(), "first");
    EXPECT_EQ(latch.peek(), "first");
}

awaitable<void> noteValue(OneShot<int> latch, std::vector<int>& order, int tag) {
    int value = co_await latch.value();
    order.push_back(tag * 100 + value);
}

TEST(OneShot, OneSettleResumesTenCoroutineWaitersInArrivalOrder) {
    boost::asio::io_context main;
    OneShot<int> latch;
    std::vector<int> order;
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 10; ++i) {
        waiters.push_back(submitTo(main.get_executor(), noteValue(latch, order, i)));
    }
    main.poll();
    EXPECT_EQ(latch.waiterCount(), 10u);
    latch.settle(7);
    main.poll();
    EXPECT_EQ(order, (std::vector<int>{7, 107, 207, 307, 407, 507, 607, 707, 807, 907}));
    for (auto& waiter : waiters) {
        waiter.get();
    }
}

TEST(OneShot, TimedWaitGivesNothingAfterTheLimitAndLeavesNoWaiter) {
    VirtualClock clock;
    boost::asio::io_context main;
    OneShot<int> latch;
    auto answer = submitTo(main.get_executor(), latch.value(2s, clock));
    main.poll();
    EXPECT_EQ(latch.waiterCount(), 1u);
    clock.advance(1999ms);
    main.poll();
    EXPECT_NE(answer.wait_for(0s), std::future_status::ready);
    clock.advance(1ms);
    main.poll();
    EXPECT_EQ(answer.get(), std::nullopt);
    EXPECT_EQ(latch.waiterCount(), 0u);
    // A settle after the time-out reaches nobody and keeps its value.
    EXPECT_TRUE(latch.settle(3));
}

TEST(OneShot, TimedWaitGivesTheValueAndLeavesNoTimer) {
    VirtualClock clock;
    OneShot<int> settledBefore;
    settledBefore.settle(5);
    EXPECT_EQ(settledBefore.waitFor(1s, clock), 5);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    OneShot<int> settledDuring;
    auto answer = std::async(std::launch::async, [&] { return settledDuring.waitFor(1h, clock); });
    clock.waitForSleepers(1);
    settledDuring.settle(9);
    EXPECT_EQ(answer.get(), 9);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_EQ(settledDuring.waiterCount(), 0u);
}

TEST(OneShot, ValuelessLatchAndSharedCopies) {
    OneShot<> quitting;
    OneShot<> copy = quitting;
    EXPECT_FALSE(copy.isSettled());
    EXPECT_TRUE(quitting.settle());
    EXPECT_TRUE(copy.isSettled());
    EXPECT_FALSE(copy.settle());
}

} // namespace
} // namespace obrisk
