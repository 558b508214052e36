/*
 * Checks the per-device sampling loops behind the live metrics, along with their one-minute
 * history and text formats. run is spawned on a main loop: the first caller for a device starts
 * its sampling loop, later callers join it, and it ends when the last caller's stop token fires.
 * The loops share one network source, which lives as long as some loop does. Time is a
 * VirtualClock, so a test waits until the expected number of sleepers is reached before it
 * advances, and then waits for the new history point.
 */
#include "App/Status/LiveMetrics.h"

#include "BoundedWait.h"
#include "MainLoop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// With 61 as the last time, the limit is 61 - 60 = 1. A point exactly a minute old is dropped as
// well, so times 2 to 61 remain, which makes 60 points.
TEST(MetricsHistory, KeepsPointsNewerThanAMinuteBeforeTheLast) {
    MetricsHistory history;
    for (int t = 0; t <= 61; ++t) {
        history.append({.time = static_cast<double>(t)});
    }
    ASSERT_EQ(history.points.size(), 60u);
    EXPECT_EQ(history.points.front().time, 2);
    EXPECT_EQ(history.points.back().time, 61);
}

// Rates and byte counts use decimal units, so 1500000 is 1.5 MB, and part of a byte is cut off,
// not rounded. Memory uses binary units: 419430400 / 1048576 = 400 MB. The change to GB comes at
// exactly 2^30, so one byte less still reads as 1024 MB.
TEST(MetricsText, RatesBytesAndFootprints) {
    EXPECT_EQ(MetricsText::rate(0), "0 bytes/s");
    EXPECT_EQ(MetricsText::rate(532.9), "532 bytes/s");
    EXPECT_EQ(MetricsText::rate(1500000), "1.5 MB/s");
    EXPECT_EQ(MetricsText::bytes(32000000000), "32 GB");
    EXPECT_EQ(MetricsText::bytes(128000000000), "128 GB");
    EXPECT_EQ(MetricsText::bytes(1234), "1 KB");
    EXPECT_EQ(MetricsText::memory(std::nullopt), std::nullopt);
    EXPECT_EQ(MetricsText::memory(419430400), "400 MB");
    EXPECT_EQ(MetricsText::memory(1073741823), "1024 MB");
    EXPECT_EQ(MetricsText::memory(1073741824), "1.0 GB");
}

// Samplers whose one process uses one core and grows by a mebibyte per reading.
struct Samplers {
    // Counts the samplers created. Each loop asks the maker for its own, so this also tells how
    // many loops were started.
    std::atomic<int> made{0};
    std::atomic<int> listings{0};
    VirtualClock* clock = nullptr;

    LiveMetrics::SamplerMaker maker() {
        return [this] {
            ++made;
            // Each sampler gets its own reading count, held by a shared pointer so that copies of
            // the callback go on counting together.
            auto reads = std::make_shared<std::atomic<int>>(0);
            return std::make_shared<HostSampler>(HostProcesses{
                .runtime =
                    [this](DeviceKind, const std::string&) {
                        ++listings;
                        return std::optional(std::set<std::int32_t>{42});
                    },
                .counters =
                    [reads](std::int32_t) {
                        // Reading n reports n CPU seconds at time n, so two neighbouring readings
                        // give 100 percent whatever the virtual clock says. Memory is n + 1
                        // mebibytes, so the first reading is already 1 << 20 bytes.
                        int n = (*reads)++;
                        return std::optional(ProcessCounters{1, static_cast<double>(n),
                                                             static_cast<double>(n),
                                                             static_cast<std::uint64_t>(n + 1) << 20});
                    },
            });
        };
    }
};

TEST(LiveMetrics, CallersShareOneLoopThatEndsWithTheLast) {
    VirtualClock clock;
    Samplers samplers;
    LiveMetrics metrics(clock, samplers.maker());
    std::stop_source first;
    std::stop_source second;
    // Declared after the metrics, stop sources and clock that the spawned coroutines use, so it is
    // destroyed before them.
    testing::MainLoop main;
    boost::asio::co_spawn(main.io, metrics.run(DeviceKind::simulator, "UDID", 1s, first.get_token()),
                          boost::asio::detached);
    boost::asio::co_spawn(main.io, metrics.run(DeviceKind::simulator, "UDID", 1s, second.get_token()),
                          boost::asio::detached);
    auto points = [&] { return metrics.historyOf(DeviceKind::simulator, "UDID").points.size(); };
    for (std::size_t n = 1; n <= 4; ++n) {
        // The three sleepers are the two callers and their shared loop. Advancing before all of
        // them wait on the clock could let one start its sleep after the jump and miss the step,
        // leaving the counts off by one.
        ASSERT_TRUE(testing::eventually([&] { return points() == n && clock.sleeperCount() == 3; })) << n;
        clock.advance(1s);
    }
    EXPECT_EQ(samplers.made, 1) << "one loop for one device";
    first.request_stop();
    // The fourth advance gave the fifth point. One caller has left, so only the other caller and
    // the loop are still waiting.
    ASSERT_TRUE(testing::eventually([&] { return points() == 5 && clock.sleeperCount() == 2; }));
    clock.advance(1s);
    EXPECT_TRUE(testing::eventually([&] { return points() == 6; }))
        << "the loop goes on for the other caller";
    second.request_stop();
    ASSERT_TRUE(testing::eventually([&] { return clock.sleeperCount() == 0; }));
    // Five intervals pass with nobody sleeping. A loop that was still alive would add points
    // beyond the six expected below.
    clock.advance(5s);
    EXPECT_TRUE(metrics.sampling().empty());
    const MetricsHistory history = metrics.historyOf(DeviceKind::simulator, "UDID");
    EXPECT_EQ(history.points.size(), 6u) << "the history is kept once idle";
    EXPECT_FALSE(history.points.front().cpuPercent) << "the first snapshot has nothing to compare";
    EXPECT_EQ(history.points.front().memoryBytes, 1u << 20);
    // Readings 0 and 1 are one CPU second and one second apart, hence 100.
    EXPECT_DOUBLE_EQ(*history.points[1].cpuPercent, 100);
    EXPECT_FALSE(history.points.back().bytesInPerSecond);
    EXPECT_TRUE(history.points.back().networkUnmeasured) << "without a feed nothing is measured";
}

// A network source whose samples and end the test gives by hand.
struct ScriptedFeed : NetworkFeed {
    explicit ScriptedFeed(Clock& clock) : clock(clock) { }
    // Each call replaces the current source and is counted, so a test can tell whether a source
    // was shared or started again. The callback given to the stream counts the stop.
    std::unique_ptr<NetworkStream> samples() override {
        std::lock_guard lock(mutex);
        current = std::make_shared<NetworkSamples>(clock);
        ++started;
        return std::make_unique<NetworkStream>(current, [this] { ++stopped; });
    }
    // Returns null until a loop has asked for samples. The lock is needed because the test reads
    // the pointer while the code running on the main loop may be setting it.
    std::shared_ptr<NetworkSamples> source() {
        std::lock_guard lock(mutex);
        return current;
    }
    Clock& clock;
    std::mutex mutex;
    std::shared_ptr<NetworkSamples> current;
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
};

TEST(LiveMetrics, RatesComeFromTheNewestFreshSampleOfTheLoopsOwnSource) {
    VirtualClock clock;
    Samplers samplers;
    auto feed = std::make_shared<ScriptedFeed>(clock);
    LiveMetrics metrics(clock, samplers.maker(), feed);
    std::stop_source caller;
    testing::MainLoop main;
    boost::asio::co_spawn(main.io, metrics.run(DeviceKind::emulator, "emulator-5554", 1s, caller.get_token()),
                          boost::asio::detached);
    auto snapshot = [&](std::size_t n) {
        auto history = [&] { return metrics.historyOf(DeviceKind::emulator, "emulator-5554"); };
        // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in
        // a lambda that returns a snapshot. Two sleepers mean that the caller and the loop have
        // both finished this round.
        EXPECT_TRUE(testing::eventually([&] {
            return history().points.size() == n && clock.sleeperCount() == 2;
        })) << n;
        return history().points.back();
    };
    MetricsSnapshot first = snapshot(1);
    EXPECT_FALSE(first.bytesInPerSecond) << "no sample yet";
    EXPECT_FALSE(first.networkUnmeasured) << "the source has not ended";
    ASSERT_EQ(feed->started, 1);

    // The device's one process (42) is counted, another process is not.
    feed->source()->deliver({{42, {1000, 200}}, {7, {5, 5}}});
    for (std::size_t n = 2; n <= 3; ++n) {
        clock.advance(1s);
        MetricsSnapshot fresh = snapshot(n);
        EXPECT_EQ(fresh.bytesInPerSecond, 1000) << n;
        EXPECT_EQ(fresh.bytesOutPerSecond, 200) << n;
    }
    clock.advance(1s);
    MetricsSnapshot stale = snapshot(4);
    EXPECT_FALSE(stale.bytesInPerSecond) << "a sample 3 seconds old gives no rates";
    // Stale is not the same as unmeasured: the source is still running and may deliver again, so
    // only its end sets the flag.
    EXPECT_FALSE(stale.networkUnmeasured);

    feed->source()->end();
    clock.advance(1s);
    MetricsSnapshot ended = snapshot(5);
    EXPECT_FALSE(ended.bytesInPerSecond);
    EXPECT_TRUE(ended.networkUnmeasured) << "a source that ended measures nothing more";
    EXPECT_TRUE(ended.memoryBytes) << "the other readings go on";

    caller.request_stop();
    EXPECT_TRUE(testing::eventually([&] { return feed->stopped == 1; })) << "the loop's end stops its source";
    // Also covers the time after end(): the loop kept running for another round without asking the
    // feed for a new source.
    EXPECT_EQ(feed->started, 1) << "nothing restarts a source while the loop runs";
}

TEST(LiveMetrics, ADeviceWithoutProcessesHasNoNetworkReading) {
    VirtualClock clock;
    auto feed = std::make_shared<ScriptedFeed>(clock);
    LiveMetrics metrics(
        clock,
        [] {
            // The runtime answers with an empty set, which is a successful listing of a device
            // that has no processes.
            return std::make_shared<HostSampler>(HostProcesses{
                .runtime = [](DeviceKind,
                              const std::string&) { return std::optional(std::set<std::int32_t>{}); },
                .counters = [](std::int32_t) { return std::optional<ProcessCounters>(); },
            });
        },
        feed);
    std::stop_source caller;
    testing::MainLoop main;
    boost::asio::co_spawn(main.io, metrics.run(DeviceKind::simulator, "UDID", 1s, caller.get_token()),
                          boost::asio::detached);
    // The source exists only after the loop has asked for it, so this wait must come before the
    // deliver call that dereferences it.
    ASSERT_TRUE(testing::eventually([&] { return feed->source() != nullptr && clock.sleeperCount() == 2; }));
    // A fresh sample is available, but pid 42 is not a process of this device, so it must not show
    // up as a rate.
    feed->source()->deliver({{42, {1000, 200}}});
    clock.advance(1s);
    auto history = [&] { return metrics.historyOf(DeviceKind::simulator, "UDID"); };
    ASSERT_TRUE(
        testing::eventually([&] { return history().points.size() == 2 && clock.sleeperCount() == 2; }));
    feed->source()->end();
    clock.advance(1s);
    // No sleeper count is needed here because the clock is not advanced again.
    ASSERT_TRUE(testing::eventually([&] { return history().points.size() == 3; }));
    for (const MetricsSnapshot& point : history().points) {
        // The third point was taken after the source ended and still has to equal a snapshot with
        // nothing but its time. Without processes, the end of the network source is not reported
        // either.
        EXPECT_EQ(point, (MetricsSnapshot{.time = point.time})) << "nothing measured, nothing said";
    }
    caller.request_stop();
    EXPECT_TRUE(testing::eventually([&] { return feed->stopped == 1; }));
}

// Two views that follow different devices (the live panel still on an emulator, the Live Metrics
// pane already on a simulator): each device has its own loop and minute, neither shows the other's
// numbers, one network source serves both and stops with the last loop; a phone samples nothing.
TEST(LiveMetrics, EachDeviceHasItsOwnLoopAndMinuteAndTheLoopsShareOneNetworkSource) {
    VirtualClock clock;
    Samplers samplers;
    auto feed = std::make_shared<ScriptedFeed>(clock);
    LiveMetrics metrics(clock, samplers.maker(), feed);
    std::stop_source a;
    std::stop_source b;
    testing::MainLoop main;
    auto emulator = [&] { return metrics.historyOf(DeviceKind::emulator, "emulator-5554").points.size(); };
    auto simulator = [&] { return metrics.historyOf(DeviceKind::simulator, "UDID").points.size(); };
    // Each caller and each loop waits on the clock once all is quiet.
    auto settled = [&](std::size_t sleepers, auto condition) {
        return testing::eventually([&] { return condition() && clock.sleeperCount() == sleepers; });
    };
    boost::asio::co_spawn(main.io, metrics.run(DeviceKind::emulator, "emulator-5554", 1s, a.get_token()),
                          boost::asio::detached);
    ASSERT_TRUE(settled(2, [&] { return emulator() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(settled(2, [&] { return emulator() == 2; }));

    boost::asio::co_spawn(main.io, metrics.run(DeviceKind::simulator, "UDID", 1s, b.get_token()),
                          boost::asio::detached);
    ASSERT_TRUE(settled(4, [&] { return simulator() == 1; }));
    // The names join the kind and the device id with #, so equal ids of different kinds stay
    // apart.
    EXPECT_EQ(metrics.sampling(), (std::vector<std::string>{"emulator#emulator-5554", "simulator#UDID"}));
    EXPECT_EQ(emulator(), 2u) << "the other device's loop leaves the emulator's minute alone";
    EXPECT_EQ(feed->started, 1) << "one network source for both loops";

    b.request_stop();
    // No point is awaited here, only the drop from 4 sleepers to 2, which shows that the
    // simulator's caller and loop have both gone before time moves on.
    ASSERT_TRUE(settled(2, [] { return true; }));
    clock.advance(1s);
    ASSERT_TRUE(settled(2, [&] { return emulator() == 3; }));
    EXPECT_EQ(simulator(), 1u) << "kept, and no longer sampled, once its loop ended";
    EXPECT_EQ(metrics.sampling(), (std::vector<std::string>{"emulator#emulator-5554"}))
        << "the emulator's caller still waits, and its loop samples only the emulator";
    EXPECT_TRUE(metrics.networkRunning());

    // Atomic because the coroutine sets it on the main loop while the test polls it.
    std::atomic<bool> phoneReturned{false};
    boost::asio::co_spawn(
        main.io,
        [&]() -> boost::asio::awaitable<void> {
            // The empty stop token can never fire, so run has to return by itself for a phone; if
            // it waited, the flag below would stay false.
            co_await metrics.run(DeviceKind::androidPhone, "R5", 1s, {});
            phoneReturned = true;
        },
        boost::asio::detached);
    ASSERT_TRUE(testing::eventually([&] { return phoneReturned.load(); })) << "a phone returns at once";
    EXPECT_TRUE(metrics.historyOf(DeviceKind::androidPhone, "R5").points.empty());
    EXPECT_EQ(metrics.sampling().size(), 1u) << "a phone leaves the running loop alone";

    a.request_stop();
    ASSERT_TRUE(settled(0, [] { return true; }));
    // Polled separately, since the clock can run out of sleepers before the source's stop has been
    // counted.
    EXPECT_TRUE(testing::eventually([&] { return !metrics.networkRunning() && feed->stopped == 1; }))
        << "the source stops with the last loop";
    EXPECT_TRUE(metrics.sampling().empty());
    // One sampler for each of the two loops; the phone's call did not create one.
    EXPECT_EQ(samplers.made, 2);
    EXPECT_EQ(feed->started, 1);
}

} // namespace
} // namespace obrisk
