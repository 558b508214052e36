#include "App/Model/ModelFixture.h"

#include "Devices/Common/Metrics.h"
#include "Runtime/JSONValue.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace std::chrono_literals;

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(MetricsFile, OffMakesNothingAndOnAppendsOneJSONObjectPerLine) {
    PrivateFolder folder("metrics");
    auto file = folder.path() / "trace.jsonl";
    VirtualClock clock;
    {
        Metrics off(std::nullopt, clock);
        off.record("connect", DeviceKind::simulator, 12.5);
        off.frame(DeviceKind::emulator);
        off.flush();
        EXPECT_FALSE(off.isOn());
    }
    EXPECT_FALSE(std::filesystem::exists(file));

    Metrics metrics(file, clock);
    metrics.record("connect", DeviceKind::androidPhone, 412.5);
    metrics.record("sim-attach", DeviceKind::simulator, 60);
    metrics.record("quote \" and \\ and\nline", DeviceKind::iPhone, 1e-05);
    metrics.bridgeQuality("USB \"2\"", 3.9, -2.7, 0);
    metrics.flush();
    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"({"metric":"connect","lane":"androidPhone","ms":412.5})");
    EXPECT_EQ(
        lines[3],
        R"({"metric":"bridge-quality","lane":"iphone","link":"USB \"2\"","gaps":3,"lost":-2,"resets":0})");
    for (auto& line : lines) {
        auto parsed = JSONValue::parse(line);
        ASSERT_NE(parsed.asObject(), nullptr) << line;
    }
    EXPECT_EQ(*JSONValue::parse(lines[2]).asObject()->find("metric")->second.asString(),
              "quote \" and \\ and\nline")
        << "texts are escaped, so the line stays valid whatever they hold";
}

TEST(MetricsFile, FramesCloseAWindowOfASecondOrMoreAcrossLanes) {
    PrivateFolder folder("metrics");
    auto file = folder.path() / "trace.jsonl";
    VirtualClock clock;
    Metrics metrics(file, clock);
    metrics.frame(DeviceKind::simulator); // opens the first window
    metrics.flush();
    for (int i = 0; i < 31; ++i) { // 30 frames a thirtieth apart still fall short of a second
        clock.advance(std::chrono::nanoseconds(1s) / 30);
        metrics.frame(i % 2 ? DeviceKind::emulator : DeviceKind::simulator);
        metrics.flush();
    }
    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 1u);
    auto fps = JSONValue::parse(lines[0]);
    EXPECT_EQ(*fps.asObject()->find("lane")->second.asString(), "simulator")
        << "the frame that closed the window";
    EXPECT_NEAR(*fps.asObject()->find("ms")->second.asDouble(), 32 / (31 * 0.033333333), 0.001);
    clock.advance(5s);
    metrics.flush();
    EXPECT_EQ(linesOf(file).size(), 1u) << "a stream that stops writes nothing more";
}

TEST(MetricsFile, AMissingFolderLosesLinesSilentlyAndManyThreadsShareOneTrace) {
    PrivateFolder folder("metrics");
    VirtualClock clock;
    Metrics lost(folder.path() / "missing" / "trace.jsonl", clock);
    lost.record("connect", DeviceKind::simulator, 1);
    lost.flush();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));

    auto file = folder.path() / "trace.jsonl";
    Metrics metrics(file, clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                metrics.record("connect", DeviceKind::emulator, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    metrics.flush();
    EXPECT_EQ(linesOf(file).size(), 100u);
}

TEST(MetricsFile, TheStallWatchWritesOnlyGapsAboveHundredFiftyMilliseconds) {
    PrivateFolder folder("metrics");
    auto file = folder.path() / "trace.jsonl";
    VirtualClock clock;
    LoopMainExecutor main;
    Metrics metrics(file, clock);
    Subscription watch = metrics.watchMainThread(main);
    auto tick = [&](Clock::Duration by) {
        main.runUntil([&] { return clock.sleeperCount() == 1; }, 5s);
        clock.advance(by);
        main.runUntil([&] { return clock.sleeperCount() == 1; }, 5s);
    };
    tick(50ms);
    tick(150ms);
    tick(150500us);
    metrics.flush();
    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"({"metric":"main-stall","lane":"simulator","ms":150.5})");
    watch.reset();
    main.runUntil([&] { return clock.sleeperCount() == 0; }, 5s);
}

} // namespace
} // namespace obrisk
