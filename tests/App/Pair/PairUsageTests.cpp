#include "App/Control/MainLoop.h"
#include "App/Pair/PairUsage.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using testing::MainLoop;
using Reading = PairUsage::Reading;

constexpr std::uint64_t MiB = 1048576;

TEST(PairUsage, TheLineSumsBothMembersOrNamesTheMeasuredOnes) {
    struct Case {
        std::vector<std::pair<PairPlatform, std::optional<Reading>>> readings;
        std::string line;
    };
    const std::vector<Case> cases{
        {{}, "Reading memory\u2026"},
        {{{PairPlatform::iOS, std::nullopt}, {PairPlatform::android, std::nullopt}}, "Reading memory\u2026"},
        {{{PairPlatform::iOS, Reading{512 * MiB, 12.4}}, {PairPlatform::android, std::nullopt}},
         "iOS 512 MB"},
        {{{PairPlatform::iOS, Reading{std::nullopt, 3.0}}, {PairPlatform::android, Reading{1536 * MiB, {}}}},
         "Android 1.5 GB"},
        {{{PairPlatform::iOS, Reading{512 * MiB, {}}}, {PairPlatform::android, Reading{1024 * MiB, 7.0}}},
         "Both 1.5 GB"},
        {{{PairPlatform::iOS, Reading{512 * MiB, 12.4}}, {PairPlatform::android, Reading{1024 * MiB, 30.0}}},
         "Both 1.5 GB \u00b7 42% CPU"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PairUsage::combine(c.readings).line(), c.line);
    }
    EXPECT_EQ(pairMemoryText(static_cast<std::uint64_t>(1023.6 * MiB)), "1024 MB");
    EXPECT_EQ(pairMemoryText(1024 * MiB), "1.0 GB");
}

TEST(PairUsage, TheSavingsNoteNamesTheLeanPlatforms) {
    EXPECT_FALSE(PairSavings::note({}));
    EXPECT_EQ(PairSavings::note({PairPlatform::android}),
              "In reference runs, Lean used 2.81 GiB (52.5%) less on an API 36 emulator than "
              "stock. Your apps will differ.");
    EXPECT_EQ(PairSavings::note({PairPlatform::android, PairPlatform::iOS}),
              "In reference runs, Lean used 7.34 GiB (74.4%) less on an iOS 27.2 simulator "
              "with Settings open and 2.81 GiB (52.5%) less on an API 36 emulator than stock. Your apps will "
              "differ.");
}

TEST(PairUsage, TheLineFollowsThePhase) {
    MemorySettings settings;
    PairTool pair(settings);
    PairUsage usage;
    EXPECT_EQ(pairLineText(pair, usage), "");
    pair.phase.set(PairStep::booting);
    EXPECT_EQ(pairLineText(pair, usage), "Booting both\u2026");
    pair.phase.set(PairTool::Stopping{});
    EXPECT_EQ(pairLineText(pair, usage), "Stopping both and restoring\u2026");
    PairRecord up{"sim:S", "avd:E", true, true};
    pair.finishStart(PairOutcome{up, PairMember{PairPlatform::iOS, {}, {PairLean::Kind::applied, ""}},
                                 PairMember{PairPlatform::android, {}, {PairLean::Kind::alreadyLean, ""}},
                                 std::nullopt});
    EXPECT_EQ(pairLineText(pair, usage), "Lean \u00b7 Reading memory\u2026");
}

TEST(PairMetrics, ViewsShareOneLoopAndTheLastToLeaveEndsIt) {
    MainLoop loop;
    int samplers = 0;
    std::vector<std::string> sampled;
    PairMetrics metrics(loop.main, loop.clock, [&] {
        ++samplers;
        return [&](DeviceKind, std::string id) -> boost::asio::awaitable<std::optional<Reading>> {
            sampled.push_back(id);
            co_return Reading{256 * MiB, 5.0};
        };
    });
    std::vector<PairMetrics::Source> both{{PairPlatform::iOS, DeviceKind::simulator, "S"},
                                          {PairPlatform::android, DeviceKind::emulator, "emulator-5554"}};
    std::stop_source first, second;
    auto a = loop.start(metrics.run(both, std::chrono::seconds(2), first.get_token()));
    EXPECT_EQ(metrics.usage.get().line(), "Reading memory\u2026") << "until the first pass";
    loop.main.poll();
    EXPECT_EQ(metrics.usage.get().line(), "Both 512 MB \u00b7 10% CPU");
    auto b = loop.start(metrics.run(both, std::chrono::seconds(2), second.get_token()));
    loop.main.poll();
    EXPECT_EQ(samplers, 2) << "the second view joined the running loop";
    loop.advance(std::chrono::seconds(2));
    EXPECT_EQ(sampled.size(), 4u);

    first.request_stop();
    loop.advance(std::chrono::seconds(0));
    loop.finish(a);
    EXPECT_TRUE(metrics.isSampling()) << "one view still shows the line";
    second.request_stop();
    loop.advance(std::chrono::seconds(0));
    loop.finish(b);
    EXPECT_FALSE(metrics.isSampling());
    loop.advance(std::chrono::seconds(10));
    EXPECT_EQ(sampled.size(), 4u);
    EXPECT_EQ(metrics.usage.get().line(), "Both 512 MB \u00b7 10% CPU") << "the last reading stays";

    // Other sources start over, with samplers of their own.
    std::stop_source third;
    auto c = loop.start(metrics.run({both[0]}, std::chrono::seconds(2), third.get_token()));
    loop.main.poll();
    EXPECT_EQ(samplers, 3);
    EXPECT_EQ(metrics.usage.get().parts.size(), 1u);
    third.request_stop();
    loop.advance(std::chrono::seconds(0));
    loop.finish(c);
}

} // namespace
} // namespace obrisk
