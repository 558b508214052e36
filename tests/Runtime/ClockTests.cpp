#include "Runtime/Actor.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

struct ClockCase {
    std::string name;
    std::function<std::unique_ptr<Clock>()> make;
};

void PrintTo(const ClockCase& clockCase, std::ostream* out) {
    *out << clockCase.name;
}

class EveryClock : public testing::TestWithParam<ClockCase> { };

// A stop request ends a long sleep at once with Cancelled, on every clock and in every form.
TEST_P(EveryClock, StopWakesAPendingSleepAtOnceWithCancelled) {
    auto clock = GetParam().make();
    ExecutorPool pool(2);

    std::stop_source coroutineStop;
    auto coroutine = submitTo(pool.executor(), clock->sleep(1h, coroutineStop.get_token()));

    std::stop_source threadStop;
    auto thread = std::async(std::launch::async, [&] { clock->sleepFor(1h, threadStop.get_token()); });

    EXPECT_EQ(coroutine.wait_for(50ms), std::future_status::timeout);
    coroutineStop.request_stop();
    threadStop.request_stop();
    ASSERT_EQ(coroutine.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(thread.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(coroutine.get(), Cancelled);
    EXPECT_THROW(thread.get(), Cancelled);
}

TEST_P(EveryClock, AlreadyStoppedSleepFailsWithoutWaiting) {
    auto clock = GetParam().make();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(clock->sleepFor(1h, stop.get_token()), Cancelled);
    bool elapsed = true;
    clock->sleepAsync(1h, stop.get_token(), [&](bool done) { elapsed = done; });
    EXPECT_FALSE(elapsed);
}

TEST_P(EveryClock, ClockGoingAwayCancelsItsSleepers) {
    auto clock = GetParam().make();
    std::vector<bool> outcomes;
    clock->sleepAsync(1h, {}, [&](bool elapsed) { outcomes.push_back(elapsed); });
    clock.reset();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

INSTANTIATE_TEST_SUITE_P(Clocks, EveryClock,
                         testing::Values(ClockCase{"live", [] { return std::make_unique<LiveClock>(); }},
                                         ClockCase{"virtual",
                                                   [] { return std::make_unique<VirtualClock>(); }}),
                         [](const auto& info) { return info.param.name; });

TEST(VirtualClock, AdvanceWakesDueSleepersInDeadlineOrder) {
    VirtualClock clock;
    auto start = clock.now();
    std::vector<std::pair<std::string, Clock::Duration>> woke;
    auto sleeper = [&](std::string name, Clock::Duration duration) {
        clock.sleepAsync(duration, {}, [&, name](bool elapsed) {
            ASSERT_TRUE(elapsed);
            woke.emplace_back(name, clock.now() - start);
        });
    };
    sleeper("thirty", 30s);
    sleeper("ten", 10s);
    sleeper("twenty", 20s);
    sleeper("ten-later", 10s);
    // A sleeper added while waking that falls due within the same advance still wakes in order.
    clock.sleepAsync(5s, {}, [&](bool) { sleeper("chained", 10s); });

    clock.advance(25s);
    EXPECT_EQ(woke, (std::vector<std::pair<std::string, Clock::Duration>>{
                        {"ten", 10s}, {"ten-later", 10s}, {"chained", 15s}, {"twenty", 20s}}));
    EXPECT_EQ(clock.now() - start, 25s);
    EXPECT_EQ(clock.sleeperCount(), 1u);

    woke.clear();
    clock.advance(4s);
    EXPECT_TRUE(woke.empty());
    EXPECT_TRUE(clock.advanceToNext());
    EXPECT_EQ(woke, (std::vector<std::pair<std::string, Clock::Duration>>{{"thirty", 30s}}));
    EXPECT_FALSE(clock.advanceToNext());
}

awaitable<void> sleepThenNote(Clock& clock, Clock::Duration duration, std::vector<int>& order, int tag) {
    co_await clock.sleep(duration);
    order.push_back(tag);
}

TEST(VirtualClock, CoroutineSleepersResumeOnTheTestThreadsLoop) {
    VirtualClock clock;
    boost::asio::io_context main;
    std::vector<int> order;
    auto late = submitTo(main.get_executor(), sleepThenNote(clock, 2s, order, 2));
    auto early = submitTo(main.get_executor(), sleepThenNote(clock, 1s, order, 1));
    main.poll();
    EXPECT_EQ(clock.sleeperCount(), 2u);
    clock.advance(1s);
    main.poll();
    EXPECT_EQ(order, std::vector<int>{1});
    clock.advance(1s);
    main.poll();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    early.get();
    late.get();
}

awaitable<void> sleepThenMark(Clock& clock, std::stop_token stop, bool& resumed) {
    co_await clock.sleep(1s, std::move(stop));
    resumed = true;
}

// A sleep whose end is already on its way back when its stop comes ends as cancelled: its owner may
// be gone by the time the coroutine resumes.
TEST(VirtualClock, AStopBeforeTheSleeperResumesCancelsAnElapsedSleep) {
    VirtualClock clock;
    boost::asio::io_context main;
    std::stop_source stop;
    bool resumedNormally = false;
    auto sleeper = submitTo(main.get_executor(), sleepThenMark(clock, stop.get_token(), resumedNormally));
    main.poll();
    clock.advance(1s);
    stop.request_stop();
    main.poll();
    EXPECT_FALSE(resumedNormally);
    EXPECT_THROW(sleeper.get(), Cancelled);
}

TEST(VirtualClock, TestMeetsASleeperOnAnotherThread) {
    VirtualClock clock;
    auto sleeping = std::async(std::launch::async, [&] { clock.sleepFor(3s); });
    clock.waitForSleepers(1);
    clock.advance(3s);
    ASSERT_EQ(sleeping.wait_for(10s), std::future_status::ready);
    sleeping.get();
}

TEST(VirtualClock, WallTimeMovesWithAdvanceAndJumpsOnlyWhenSet) {
    VirtualClock clock;
    EXPECT_EQ(clock.wallNow(), VirtualClock::defaultWallStart) << "the same wall time every run";
    bool woke = false;
    clock.sleepAsync(90s, {}, [&](bool elapsed) {
        woke = elapsed;
        EXPECT_EQ(clock.wallNow(), VirtualClock::defaultWallStart + 90s) << "a sleeper reads its deadline";
    });
    clock.advance(2min);
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.wallNow(), VirtualClock::defaultWallStart + 2min);

    // The person sets the system's time back a day: records read the new time, durations are unmoved.
    auto before = clock.now();
    clock.setWallTime(VirtualClock::defaultWallStart - 24h);
    EXPECT_EQ(clock.now(), before);
    clock.advance(5s);
    EXPECT_EQ(clock.wallNow(), VirtualClock::defaultWallStart - 24h + 5s);

    VirtualClock chosen(Clock::TimePoint{1h}, Clock::WallTime{std::chrono::seconds(1)});
    EXPECT_EQ(chosen.wallNow().time_since_epoch(), 1s);
}

TEST(LiveClock, WallTimeIsTheSystemsCalendarTime) {
    auto before = std::chrono::system_clock::now();
    auto wall = Clock::live().wallNow();
    auto after = std::chrono::system_clock::now();
    EXPECT_LE(before, wall);
    EXPECT_LE(wall, after);
}

TEST(LiveClock, ShortSleepElapsesOnTheBootClock) {
    LiveClock clock;
    auto before = clock.now();
    clock.sleepFor(20ms);
    EXPECT_GE(clock.now() - before, 20ms);
    // Later deadlines queued first must not hold back an earlier one.
    std::promise<void> early;
    clock.sleepAsync(1h, {}, [](bool) {});
    clock.sleepAsync(1ms, {}, [&](bool) { early.set_value(); });
    EXPECT_EQ(early.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Cancellation, ContextReportsTheOneCancelledError) {
    std::stop_source source;
    CallContext context(source.get_token());
    EXPECT_NO_THROW(context.throwIfCancelled());
    source.request_stop();
    EXPECT_TRUE(context.isCancelled());
    try {
        throwIfCancelled(context);
        FAIL();
    } catch (const Cancelled& error) {
        EXPECT_STREQ(error.what(), "The call was cancelled.");
        EXPECT_TRUE(isCancellation(std::current_exception()));
    }
    EXPECT_FALSE(CallContext::detached().isCancelled());
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(std::runtime_error("x"))));
}

} // namespace
} // namespace obrisk
