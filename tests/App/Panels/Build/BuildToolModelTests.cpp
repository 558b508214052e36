// The Build panel's model over a Gradle project written into a folder, with a process runner that
// answers from a table (or holds a step until it is stopped) instead of starting programs.

#include "Runtime/MainExecutor.h"

#include "BuildModelRig.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using buildtest::BuildModelRig;

TEST(BuildToolModel, ARunIsRecordedAndTeachesTheAppsIdentifierAndSelection) {
    BuildModelRig<LoopMainExecutor> rig;
    // The device the run installed on is told, so that its apps list shows the app.
    std::vector<ManagedPlatform> installed;
    rig.builds->installed = [&](const ManagedPlatform& platform) { installed.push_back(platform); };
    rig.buildAndRun();
    EXPECT_EQ(rig.builds->projects().size(), 1u);
    EXPECT_EQ(rig.builds->selection(), ":app");
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.builds->result(), "Launched com.example.shop");
    EXPECT_EQ(rig.builds->error(), std::nullopt);
    EXPECT_EQ(installed, std::vector<ManagedPlatform>{rig.emulator});
    EXPECT_EQ(
        std::vector<std::string>(rig.builds->progress().log().begin(), rig.builds->progress().log().end()),
        std::vector<std::string>{"line 1"});
    ASSERT_EQ(rig.builds->records().all().size(), 1u);
    const BuildRecord& record = rig.builds->records().all().front();
    EXPECT_EQ(record.project, rig.tree.root().stem().string());
    EXPECT_EQ(record.tool, "gradle");
    EXPECT_EQ(record.device, "android:emulator-5554");
    EXPECT_EQ(record.outcome, BuildRecord::Outcome::succeeded);
    EXPECT_LE(record.buildSeconds, record.totalSeconds);

    // What the build taught is kept in the settings and wins over a guess.
    const std::string key = BuildWorkspace::key(rig.shop, BuildPlatform::android);
    EXPECT_EQ(rig.builds->folders().appID(rig.shop, BuildPlatform::android), "com.example.shop");
    auto stored = BuildWorkspace::restore(rig.settings);
    EXPECT_EQ(stored.appIDs.at(key), "com.example.shop");
    EXPECT_EQ(stored.selections.at(key), ":app");
    EXPECT_TRUE(stored.lastUsed.contains(rig.tree.root().string()));
    EXPECT_FALSE(rig.builds->progress().interrupted("android:emulator-5554"));
}

TEST(BuildToolModel, RefusedStartsChangeOnlyTheError) {
    BuildModelRig<LoopMainExecutor> rig;
    // Nothing selected yet: nothing happens.
    rig.builds->run(rig.emulator, "android:emulator-5554");
    EXPECT_EQ(rig.builds->progress().phase(), std::nullopt);
    EXPECT_EQ(rig.builds->error(), std::nullopt);

    rig.builds->holdsLease = [](const ManagedPlatform&) { return false; };
    rig.buildAndRun();
    EXPECT_EQ(rig.builds->error(), "This device was disconnected.");
    EXPECT_EQ(rig.builds->progress().phase(), std::nullopt);
    EXPECT_TRUE(rig.builds->records().all().empty());

    rig.wait([&] { return rig.builds->launch(rig.shop, rig.emulator); });
    EXPECT_EQ(rig.builds->error(), "Build once so Obrisk learns this app's id.");
    EXPECT_TRUE(rig.runner->requests.empty());
}

// Launching a project's installed app: without an identifier learned or guessed it asks for one
// build, without the device's lease it says the device went, and otherwise it launches and says so.
TEST(BuildToolModel, LaunchingTheInstalledAppSaysWhatItDidOrWhyNot) {
    BuildModelRig<LoopMainExecutor> rig;
    auto launched = [&] {
        rig.wait([&] { return rig.builds->launch(rig.shop, rig.emulator); });
        return rig.builds->error().value_or(rig.builds->result().value_or("nothing"));
    };
    EXPECT_EQ(launched(), "Build once so Obrisk learns this app's id.");
    rig.buildAndRun();
    ASSERT_TRUE(rig.settle());
    rig.builds->holdsLease = [](const ManagedPlatform&) { return false; };
    const std::size_t asked = rig.runner->requests.size();
    EXPECT_EQ(launched(), "This device was disconnected.");
    EXPECT_EQ(rig.runner->requests.size(), asked) << "nothing ran";
    rig.builds->holdsLease = [](const ManagedPlatform&) { return true; };
    EXPECT_EQ(launched(), "Launched com.example.shop");
    EXPECT_EQ(rig.builds->error(), std::nullopt);
}

// A selection saved for the project is chosen again when its project offers it still; one it no
// longer offers leaves the choice detection made.
TEST(BuildToolModel, ASavedSelectionIsChosenOnlyWhileItIsStillOffered) {
    for (const auto& [saved, chosen] :
         {std::pair<std::string, std::string>{":wear", ":wear"}, {":gone", ":app"}}) {
        BuildModelRig<LoopMainExecutor> rig;
        rig.tree.write("settings.gradle", "include ':app', ':wear'\n");
        rig.tree.write("wear/build.gradle", "plugins { id 'com.android.application' }\n");
        rig.builds->folders().remember("com.example.shop", saved,
                                       BuildWorkspace::key(rig.shop, BuildPlatform::android));
        rig.wait([&] { return rig.builds->activate(rig.shop, rig.emulator); });
        ASSERT_NE(rig.builds->project(), nullptr) << saved;
        EXPECT_EQ(rig.builds->selection(), chosen) << saved;
    }
}

TEST(BuildToolModel, ACancelledRunIsRecordedAsCancelled) {
    BuildModelRig<LoopMainExecutor> rig;
    rig.runner->holdOn = "gradle";
    rig.buildAndRun();
    ASSERT_TRUE(rig.runUntil([&] { return rig.builds->progress().phase() == BuildPhase::building; }));
    // A second start while one runs is ignored.
    rig.builds->run(rig.emulator, "android:other");
    rig.builds->cancel();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.builds->result(), "Cancelled");
    EXPECT_EQ(rig.builds->error(), std::nullopt);
    ASSERT_EQ(rig.builds->records().all().size(), 1u);
    EXPECT_EQ(rig.builds->records().all().front().outcome, BuildRecord::Outcome::cancelled);
    EXPECT_EQ(rig.builds->records().all().front().device, "android:emulator-5554");
}

TEST(BuildToolModel, FinishingADeviceMidInstallMarksItsWorkInterruptedOnce) {
    BuildModelRig<LoopMainExecutor> rig;
    rig.runner->holdOn = "install";
    rig.buildAndRun();
    ASSERT_TRUE(rig.runUntil([&] { return rig.builds->progress().phase() == BuildPhase::installing; }));
    std::optional<bool> clean;
    rig.wait([&]() -> boost::asio::awaitable<void> {
        clean = co_await rig.builds->finish("android:emulator-5554", 50ms, OneShot<>());
    });
    EXPECT_EQ(clean, false);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.builds->records().all().back().outcome, BuildRecord::Outcome::cancelled);
    rig.wait([&]() -> boost::asio::awaitable<void> {
        clean = co_await rig.builds->finish("android:emulator-5554", 50ms, OneShot<>());
    });
    EXPECT_EQ(clean, true) << "the mark goes with the first finish";
}

TEST(BuildToolModel, TheLogKeepsTheNewest400LinesAndRecentTheNewestSixRuns) {
    BuildModelRig<LoopMainExecutor> rig;
    rig.runner->outputLines = 401;
    for (int run = 0; run < 7; ++run) {
        rig.buildAndRun();
        ASSERT_TRUE(rig.settle());
    }
    ASSERT_EQ(rig.builds->progress().log().size(), 400u);
    EXPECT_EQ(rig.builds->progress().log().front(), "line 2");
    EXPECT_EQ(rig.builds->progress().log().back(), "line 401");
    const std::vector<BuildRecord> recent = rig.builds->records().recent();
    ASSERT_EQ(recent.size(), 6u);
    EXPECT_EQ(recent.front().id, rig.builds->records().all().back().id);
    EXPECT_EQ(recent.back().id, rig.builds->records().all()[1].id);
    ASSERT_TRUE(rig.builds->currentInsight());
    EXPECT_EQ(rig.builds->currentInsight()->builds, 7);
}

TEST(BuildToolModel, OpeningKeepsOnlyTheDevicesKindOfProject) {
    BuildModelRig<LoopMainExecutor> rig;
    rig.wait([&] { return rig.builds->open(rig.tree.root(), BuildPlatform::apple); });
    EXPECT_TRUE(rig.builds->projects().empty());
    EXPECT_EQ(rig.builds->error(), "No Xcode project here for this device.");
    EXPECT_EQ(rig.builds->selection(), "");
    rig.wait([&] { return rig.builds->open(rig.tree / "missing", std::nullopt); });
    EXPECT_EQ(rig.builds->error(), "Project folder must be an existing directory");
}

TEST(BuildToolModel, SecondsReadAsTheyAreShown) {
    const std::vector<std::pair<double, std::string>> cases{{0, "0.0s"},       {12.34, "12.3s"},
                                                            {59.96, "60.0s"},  {60, "1m 00s"},
                                                            {125.9, "2m 05s"}, {3599.9, "59m 59s"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(BuildRecords::format(seconds), text) << seconds;
    }
}

} // namespace
} // namespace obrisk
