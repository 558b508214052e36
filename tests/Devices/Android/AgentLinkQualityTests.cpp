// The link meter's windows and the bitrate ladder's steps, driven sample by sample.

#include "Devices/Android/Link/AgentLinkQuality.h"

#include <gtest/gtest.h>

#include <vector>

namespace obrisk {
namespace {

using Action = AgentLinkQuality::Action;

constexpr std::uint64_t ms = 1'000'000; // nanoseconds

// A packet sent at `sent` ms on the phone's clock that arrived `lag` ms later on ours (plus an
// unrelated clock origin).
void packet(AgentLinkMeter& meter, double sentMs, double lagMs, std::int64_t bytes = 100) {
    constexpr std::uint64_t origin = 5'000'000'000'000ULL;
    auto sent = static_cast<std::uint64_t>(sentMs * ms);
    meter.record(bytes, sent, origin + sent + static_cast<std::uint64_t>(lagMs * ms));
}

LinkSample calm() {
    return {.bytes = 1000, .frames = 30, .lagGrowthMs = 0, .queueDelayMs = 10};
}
LinkSample congested(double queue, double growth) {
    return {.bytes = 1000, .frames = 30, .lagGrowthMs = growth, .queueDelayMs = queue};
}

// A ladder on `rung` with its cool-down spent.
AgentLinkQuality settledOn(int rung) {
    AgentLinkQuality quality(AgentLinkQuality::rungBitrates[static_cast<std::size_t>(rung)]);
    EXPECT_EQ(quality.rung(), rung);
    return quality;
}

TEST(AgentLinkMeter, WindowsMeasureLagAgainstTheBaselineOfTheLastThirty) {
    AgentLinkMeter meter;
    packet(meter, 0, 50);
    packet(meter, 10, 40);
    packet(meter, 20, 60, 228);
    LinkSample first = meter.drain();
    EXPECT_EQ(first, (LinkSample{.bytes = 428, .frames = 3, .lagGrowthMs = 0, .queueDelayMs = 20}));

    // Baseline 40: 340 is exactly 300 above (not late), 341 is late; growth from the last lag 60.
    packet(meter, 30, 340);
    packet(meter, 40, 341);
    packet(meter, 50, 100);
    LinkSample second = meter.drain();
    EXPECT_EQ(second.lateFrames, 1);
    EXPECT_DOUBLE_EQ(second.lagGrowthMs, 40);
    EXPECT_DOUBLE_EQ(second.queueDelayMs, 60);

    // An empty window after packets is stalled, the next empty one is not; neither moves the
    // baseline or the previous end.
    EXPECT_EQ(meter.drain(), (LinkSample{.stalled = true}));
    EXPECT_EQ(meter.drain(), LinkSample{});
    packet(meter, 60, 90);
    EXPECT_DOUBLE_EQ(meter.drain().lagGrowthMs, -10);
}

TEST(AgentLinkMeter, TheBaselineForgetsWindowsOlderThanThirty) {
    AgentLinkMeter meter;
    packet(meter, 0, 10); // the smallest lag ever, in the first window
    meter.drain();
    for (int window = 1; window < 30; ++window) {
        packet(meter, window * 1000.0, 100);
        EXPECT_DOUBLE_EQ(meter.drain().queueDelayMs, 90) << window;
    }
    // The 31st window pushes the first one out: the baseline becomes 100.
    packet(meter, 31'000, 100);
    EXPECT_DOUBLE_EQ(meter.drain().queueDelayMs, 0);
    // Never below zero, whatever the clocks say.
    packet(meter, 32'000, 20);
    EXPECT_DOUBLE_EQ(meter.drain().queueDelayMs, 0);
}

TEST(AgentLinkQuality, StartsOnTheHighestRungNotAboveTheBitrate) {
    struct Case {
        std::int64_t bitrate;
        int rung;
    };
    for (Case c : std::vector<Case>{{40'000'000, 0},
                                    {20'000'000, 0},
                                    {8'000'000, 2},
                                    {7'999'999, 3},
                                    {3'000'000, 4},
                                    {1'500'000, 5},
                                    {1'000'000, 5}}) {
        AgentLinkQuality quality(c.bitrate);
        EXPECT_EQ(quality.rung(), c.rung) << c.bitrate;
        EXPECT_EQ(quality.mode(), QualityMode::automatic);
        EXPECT_EQ(quality.upAfter(), 10);
    }
}

TEST(AgentLinkQuality, CongestionStepsDownByTheRules) {
    struct Case {
        const char* what;
        std::vector<LinkSample> samples;
        int rungAfter; // starting on rung 2
        std::optional<Action> last;
    };
    std::vector<Case> cases{
        {"one queue of 500 ms is only congestion", {congested(500, 0)}, 2, std::nullopt},
        {"two in a row step down", {congested(500, 0), congested(500, 0)}, 3, Action{5'000'000, {}}},
        {"a lag growth above 300 ms steps at once", {congested(0, 350)}, 3, Action{5'000'000, {}}},
        {"a queue above 800 ms steps at once", {congested(900, 0)}, 3, Action{5'000'000, {}}},
        {"a draining queue is calm", {congested(900, -60)}, 2, std::nullopt},
        {"three late frames are congestion",
         {{.frames = 30, .lateFrames = 3}, {.frames = 30, .lateFrames = 3}},
         3,
         Action{5'000'000, {}}},
        {"a stall after a long queue steps at once",
         {congested(300, 0), {.stalled = true}},
         3,
         Action{5'000'000, {}}},
        {"a stall after a short queue is calm", {congested(100, 0), {.stalled = true}}, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        AgentLinkQuality quality = settledOn(2);
        std::optional<Action> last;
        for (const LinkSample& sample : c.samples) {
            last = quality.update(sample);
        }
        EXPECT_EQ(quality.rung(), c.rungAfter) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }

    AgentLinkQuality draining = settledOn(2);
    draining.update(calm());
    draining.update(congested(900, -60));
    EXPECT_EQ(draining.stableSeconds(), 0);
    EXPECT_EQ(draining.congestedRun(), 0);
}

TEST(AgentLinkQuality, EveryStepIsFollowedByTwoSecondsOfCooldown) {
    AgentLinkQuality quality = settledOn(2);
    ASSERT_TRUE(quality.update(congested(0, 350)));
    EXPECT_EQ(quality.cooldown(), 2);
    EXPECT_EQ(quality.update(congested(0, 350)), std::nullopt); // cool-down 1: cannot step
    EXPECT_EQ(quality.cooldown(), 1);
    EXPECT_EQ(quality.update(congested(0, 350)), (Action{3'000'000, {}})); // cool-down 0
    EXPECT_EQ(quality.rung(), 4);
}

TEST(AgentLinkQuality, TheLowestRungShrinksThePictureAndLeavingItRestoresIt) {
    AgentLinkQuality quality = settledOn(4);
    EXPECT_EQ(quality.update(congested(0, 350)), (Action{1'500'000, 960}));

    // On the lowest rung a step down answers nothing but still restarts the counters.
    quality.update(calm());
    quality.update(calm());
    EXPECT_EQ(quality.update(congested(0, 350)), std::nullopt);
    EXPECT_EQ(quality.rung(), 5);
    EXPECT_EQ(quality.cooldown(), 2);
    EXPECT_EQ(quality.stableSeconds(), 0);

    std::optional<Action> step;
    int seconds = 0;
    while (!step && seconds < 100) {
        step = quality.update(calm());
        ++seconds;
    }
    EXPECT_EQ(step, (Action{3'000'000, 1920}));
    EXPECT_EQ(seconds, 10);
}

TEST(AgentLinkQuality, AFailedStepUpDoublesTheWaitAndAHeldOneResetsIt) {
    AgentLinkQuality quality = settledOn(2);
    for (int second = 1; second < 10; ++second) {
        EXPECT_EQ(quality.update(calm()), std::nullopt) << second;
    }
    EXPECT_EQ(quality.update(calm()), (Action{12'000'000, {}})); // the tenth calm second
    EXPECT_EQ(quality.secondsSinceStepUp(), 0);
    EXPECT_EQ(quality.update(calm()), std::nullopt);
    EXPECT_EQ(quality.update(calm()), std::nullopt);
    // A queue of 250 ms or more is not calm enough to count, nor congestion.
    quality.update(congested(250, 0));
    EXPECT_EQ(quality.stableSeconds(), 0);
    EXPECT_EQ(quality.update(congested(0, 350)), (Action{8'000'000, {}}));
    EXPECT_EQ(quality.upAfter(), 20);
    EXPECT_EQ(quality.secondsSinceStepUp(), std::nullopt);

    // Twenty calm seconds now; then a step up that holds for 90 seconds with frames brings the
    // wait back to ten (seconds without frames do not count).
    int seconds = 0;
    std::optional<Action> step;
    while (!step) {
        step = quality.update(calm());
        ++seconds;
    }
    EXPECT_EQ(seconds, 20);
    for (int second = 0; second < 30; ++second) {
        quality.update({});
    }
    EXPECT_EQ(quality.secondsSinceStepUp(), 0);
    for (int second = 0; second < 90; ++second) {
        quality.update(congested(300, 0)); // frames but not calm: counts towards the 90
    }
    EXPECT_EQ(quality.upAfter(), 20);
    quality.update(calm());
    EXPECT_EQ(quality.upAfter(), 10);
    EXPECT_EQ(quality.secondsSinceStepUp(), std::nullopt);
}

TEST(AgentLinkQuality, FixedModesPinTheRungAndAutoResumesFromIt) {
    AgentLinkQuality lowest = settledOn(5);
    EXPECT_EQ(lowest.setMode(QualityMode::medium), (Action{8'000'000, 1920}));
    EXPECT_EQ(lowest.rung(), 2);
    EXPECT_EQ(lowest.setMode(QualityMode::medium), std::nullopt);
    EXPECT_EQ(lowest.update(congested(0, 999)), std::nullopt); // fixed modes ignore the link
    EXPECT_EQ(lowest.setMode(QualityMode::low), (Action{5'000'000, {}}));
    EXPECT_EQ(lowest.setMode(QualityMode::automatic), std::nullopt);
    EXPECT_EQ(lowest.rung(), 3);
    EXPECT_EQ(lowest.cooldown(), 2);

    AgentLinkQuality top = settledOn(0);
    EXPECT_EQ(top.setMode(QualityMode::high), std::nullopt); // same bitrate
    EXPECT_EQ(top.mode(), QualityMode::high);

    EXPECT_EQ(qualityModeName(QualityMode::automatic), "Auto");
    EXPECT_EQ(qualityModeName(QualityMode::low), "Low");
}

TEST(AgentLinkState, BitrateLabel) {
    struct Case {
        std::optional<std::int64_t> bitrate;
        std::optional<std::string> label;
    };
    for (const Case& c : std::vector<Case>{{20'000'000, "20 Mbps"},
                                           {1'500'000, "1.5 Mbps"},
                                           {19'440'000, "19.4 Mbps"},
                                           {std::nullopt, std::nullopt}}) {
        EXPECT_EQ((AgentLinkState{.link = "USB", .bitrate = c.bitrate}.bitrateLabel()), c.label);
    }
}

} // namespace
} // namespace obrisk
