#include "App/Model/ModelFixture.h"
#include "App/Pair/PairViews.h"
#include "Runtime/Settings.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;
using Row = PairLiveSection::Row;

constexpr std::uint64_t mebibyte = 1048576;

struct RunningPair {
    MemorySettings settings;
    PairTool pair{settings};
    RunningPair(PairLean androidLean) {
        DeviceTarget emulator = emulatorRow("Pixel_9_Pro", "emulator-5554");
        pair.finishStart(
            PairOutcome{{"sim:S", "avd:Pixel_9_Pro", true, true},
                        {PairPlatform::iOS, simulatorRow("S", "iPhone 16"), {PairLean::Kind::applied, ""}},
                        {PairPlatform::android, emulator, androidLean},
                        std::nullopt});
    }
};

TEST(PairViews, TheLiveSectionShowsEachMemberTheSumAndTheNotes) {
    RunningPair running({PairLean::Kind::stock, "A Lean copy could not be made."});
    PairUsage usage{{{PairPlatform::iOS, 512 * mebibyte, 12.4}, {PairPlatform::android, std::nullopt, 30.0}}};
    PairLiveSection section = PairLiveSection::of(running.pair, usage);
    ASSERT_EQ(section.members.size(), 2u);
    EXPECT_EQ(section.members[0], (Row{"iPhone 16", "Lean", "512 MB \u00b7 12%", true, std::nullopt}));
    EXPECT_EQ(section.members[1],
              (Row{"Pixel 9 Pro", "Stock", "Reading\u2026", false, "A Lean copy could not be made."}));
    EXPECT_EQ(section.both, (Row{"Both", std::nullopt, "Reading\u2026", false, std::nullopt}))
        << "the sum waits for both members";
    EXPECT_EQ(section.savings, PairSavings::note({PairPlatform::iOS}));
    EXPECT_TRUE(section.canStop);

    EXPECT_EQ(PairLiveSection::value(1536 * mebibyte, std::nullopt), "1.5 GB");
    EXPECT_EQ(PairLiveSection::value(static_cast<std::uint64_t>(1023.6 * mebibyte), 3.0),
              "1024 MB \u00b7 3%");
    EXPECT_EQ(PairLiveSection::value(std::nullopt, 50.0), "Reading\u2026");
}

TEST(PairViews, TheSwitchShowsWhileAMemberIsOnTheStage) {
    RunningPair running({PairLean::Kind::alreadyLean, ""});
    EXPECT_TRUE(PairFollowButton::of(running.pair, std::nullopt).empty());
    EXPECT_TRUE(PairFollowButton::of(running.pair, std::string("sim:Other")).empty());
    std::vector<PairFollowButton> buttons =
        PairFollowButton::of(running.pair, std::string("avd:Pixel_9_Pro"));
    EXPECT_EQ(buttons, (std::vector<PairFollowButton>{
                           {"sim:S", "Follow iPhone 16", "iphone.gen3", false},
                           {"avd:Pixel_9_Pro", "Follow Pixel 9 Pro", "apps.iphone", true}}));
    running.pair.phase.set(PairTool::Stopping{});
    EXPECT_TRUE(PairFollowButton::of(running.pair, std::string("sim:S")).empty());
}

} // namespace
} // namespace obrisk
