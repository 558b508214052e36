#include "App/Control/MainLoop.h"
#include "App/Performance/MemoryPressureWatch.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace obrisk::testing {
namespace {

TEST(MemoryPressureWatchEvents, TheStrongerTriggerWinsAndAQuietSpellEndsInNormalOnce) {
    using P = MemoryPressure;
    struct Case {
        bool warning;
        bool critical;
        P last;
        std::optional<P> reported;
    } cases[] = {
        {true, false, P::normal, P::warning},  {false, true, P::warning, P::critical},
        {true, true, P::normal, P::critical},  {false, false, P::critical, P::normal},
        {false, false, P::warning, P::normal}, {false, false, P::normal, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MemoryPressureWatch::event(c.warning, c.critical, c.last), c.reported)
            << c.warning << c.critical << static_cast<int>(c.last);
    }
}

// The kernel wakes every trigger whenever any process adds one, with no stall behind it: a wake
// counts only when the totals grew by the trigger's threshold since a sample at least a window old.
TEST(MemoryPressureWatchEvents, AWakeCountsOnlyWhenTheStallTotalsGrewByTheThreshold) {
    using namespace std::chrono_literals;
    using Sample = MemoryPressureWatch::StallSample;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    std::optional<Sample> start =
        MemoryPressureWatch::parse("some avg10=0.00 avg60=0.00 avg300=0.00 total=1627335\n"
                                   "full avg10=0.00 avg60=0.00 avg300=0.00 total=708953\n",
                                   t0);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->some, 1627335us);
    EXPECT_EQ(start->full, 708953us);
    EXPECT_FALSE(MemoryPressureWatch::parse("some avg10=0.00 total=12\n", t0)) << "no full line";
    EXPECT_FALSE(MemoryPressureWatch::parse("", t0));

    struct Case {
        const char* what;
        std::chrono::milliseconds after;
        std::chrono::microseconds someGrowth;
        std::chrono::microseconds fullGrowth;
        bool warning;
        bool critical;
    } cases[] = {
        {"a wake with nothing behind it", 500ms, 20us, 3us, false, false},
        {"a stall past both thresholds", 1500ms, 400ms, 250ms, true, true},
        {"some tasks stalled, not all", 1500ms, 350ms, 100ms, true, false},
        {"just short of both", 1500ms, 299ms, 199ms, false, false},
    };
    for (const Case& c : cases) {
        std::deque<Sample> samples{*start};
        Sample now{t0 + c.after, start->some + c.someGrowth, start->full + c.fullGrowth};
        auto counted = MemoryPressureWatch::counted({true, true}, samples, now);
        EXPECT_EQ(counted.warning, c.warning) << c.what;
        EXPECT_EQ(counted.critical, c.critical) << c.what;
        EXPECT_EQ(samples.size(), 2u) << c.what;
    }

    // The base is the newest sample at least a window old: a stall that grew over an earlier window
    // no longer counts, and the samples before the base are dropped.
    std::deque<Sample> samples{*start,
                               {t0 + 5s, start->some + 400ms, start->full + 300ms},
                               {t0 + 6s, start->some + 400ms, start->full + 300ms}};
    auto late = MemoryPressureWatch::counted({true, true}, samples,
                                             Sample{t0 + 7500ms, start->some + 410ms, start->full + 310ms});
    EXPECT_FALSE(late.warning);
    EXPECT_FALSE(late.critical);
    EXPECT_EQ(samples.size(), 3u) << "the sample at 5 s is the base; the start is dropped";
    EXPECT_EQ(samples.front().at, t0 + 5s);

    // Without a reading the trigger is trusted.
    std::deque<Sample> none;
    EXPECT_TRUE(MemoryPressureWatch::counted({false, true}, none, std::nullopt).critical);
}

// The kernel's own triggers where the system offers them; a file that is no pressure file ends the
// watch quietly instead of spinning, and a missing one starts none.
TEST(MemoryPressureWatchSources, StartsOnTheSystemsTriggersAndStopsWhenDropped) {
    MainLoop loop;
    int events = 0;
    auto count = [&events](MemoryPressure) { ++events; };
    EXPECT_FALSE(MemoryPressureWatch::start(loop.main.executor(), count, "/nonexistent/pressure/memory"));

    PrivateFolder folder{"pressure"};
    std::ofstream(folder.path() / "memory") << "";
    auto plain = MemoryPressureWatch::start(loop.main.executor(), count, folder.path() / "memory");
    ASSERT_TRUE(plain) << "a plain file takes the rules; its first wait ends the watch";
    plain.reset();

    auto system = MemoryPressureWatch::start(loop.main.executor(), count);
    if (!system) {
        GTEST_SKIP() << "this system offers no memory pressure triggers";
    }
    system.reset(); // wakes and joins its thread
    loop.main.poll();
}

} // namespace
} // namespace obrisk::testing
