#include "App/Model/ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

TEST(WarmSessions, TrimmingKeepsFewerAsWindowsFillUp) {
    const std::pair<int, std::vector<std::string>> cases[] = {
        {0, {"android:S1", "android:S2"}},
        {1, {"android:S1", "android:S2"}},
        {2, {"android:S1", "android:S2"}},
        {3, {"android:S1"}},
        {4, {"android:S1"}},
    };
    for (const auto& [popped, kept] : cases) {
        SCOPED_TRACE(popped);
        ModelHarness harness;
        DevicesModel& model = harness.make();
        for (int i = 0; i < popped; ++i) {
            DeviceTarget window = phoneRow("P" + std::to_string(i));
            harness.live(window);
            model.windows().openDeviceWindow(window.id);
        }
        for (const char* serial : {"S3", "S2", "S1"}) {
            DeviceTarget stage = phoneRow(serial);
            model.windows().show(harness.live(stage), stage.id);
        }
        model.shown().setSelectedID("android:S1");
        harness.run(model.teardown().trimWarmSessions());
        EXPECT_EQ(model.sessions().recency(), kept);
        EXPECT_EQ(model.windows().livePoppedCount(), popped);
        EXPECT_EQ(model.sessions().live().size(), static_cast<std::size_t>(popped) + kept.size());
    }
}

struct SessionWindows : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();

    void SetUp() override {
        model = &harness.make();
        model->windows().setPresenter(windows);
    }

    std::shared_ptr<FakeAndroidBackend> connect(const DeviceTarget& target) {
        return harness.connect(target);
    }
};

TEST_F(SessionWindows, PoppingOutTheShownDeviceEmptiesTheStageButKeepsItLive) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    auto backend = connect(phone);
    harness.inspector->isInspecting.set(true);
    auto generation = model->shown().surfaceGeneration.get();
    model->windows().openDeviceWindow("android:R5");
    EXPECT_EQ(windows->events, std::vector<std::string>{"open android:R5"});
    EXPECT_EQ(windows->open_.at("android:R5"), backend->surfaceValue);
    EXPECT_EQ(model->shown().currentSurface(), nullptr);
    EXPECT_GT(model->shown().surfaceGeneration.get(), generation);
    EXPECT_FALSE(harness.inspector->isInspecting.get());
    EXPECT_TRUE(model->windows().selectedIsPoppedOut());
    EXPECT_TRUE(model->sessions().recency().empty());
    model->windows().openDeviceWindow("android:R5");
    EXPECT_EQ(windows->events.back(), "show android:R5");

    model->windows().bringBack("android:R5");
    EXPECT_EQ(windows->events.back(), "close android:R5");
    EXPECT_EQ(model->shown().currentSurface(), backend->surfaceValue);
    EXPECT_FALSE(model->windows().selectedIsPoppedOut());
    EXPECT_EQ(model->sessions().recency(), std::vector<std::string>{"android:R5"});
}

TEST_F(SessionWindows, FourLiveWindowsAreTheLimit) {
    for (int i = 0; i < 4; ++i) {
        DeviceTarget window = phoneRow("P" + std::to_string(i));
        harness.live(window);
        model->windows().openDeviceWindow(window.id);
    }
    DeviceTarget fifth = phoneRow("P4");
    model->inventory().setTargets({fifth});
    harness.live(fifth);
    model->windows().openDeviceWindow(fifth.id);
    EXPECT_EQ(model->shown().notice.get(), std::string(SessionsModel::sessionLimitMessage));
    EXPECT_FALSE(model->windows().poppedOut.get().ids.contains(fifth.id));

    DeviceTarget another = phoneRow("N");
    model->inventory().setTargets({fifth, another});
    model->selection().select(another);
    EXPECT_EQ(model->shown().phase.get(),
              ConnectionPhase::failed(std::string(SessionsModel::sessionLimitMessage)));

    // A window whose stream ended no longer counts.
    harness.made.clear();
    model->reconnector().streamEnded("android:P0", "Unplugged");
    EXPECT_EQ(model->windows().poppedOut.get().lost.at("android:P0"), "Unplugged");
    EXPECT_EQ(model->windows().livePoppedCount(), 3);
    model->windows().openDeviceWindow(fifth.id);
    EXPECT_TRUE(model->windows().poppedOut.get().ids.contains(fifth.id));
    harness.settle();
}

TEST_F(SessionWindows, AClosedWindowReturnsItsDeviceBesideTheShownOne) {
    DeviceTarget shown = phoneRow("A");
    DeviceTarget popped = phoneRow("B");
    model->inventory().setTargets({shown, popped});
    connect(popped);
    model->windows().openDeviceWindow(popped.id);
    connect(shown);
    ASSERT_EQ(model->sessions().recency(), std::vector<std::string>{"android:A"});
    model->windows().deviceWindowBecameKey(popped.id);
    EXPECT_EQ(model->windows().poppedOut.get().key, popped.id);

    // The presenter, as the person closes the window.
    model->windows().releaseDeviceWindow(popped.id);
    model->windows().returnToMainWindow(popped.id);
    harness.settle();
    EXPECT_EQ(model->sessions().recency(), (std::vector<std::string>{"android:A", "android:B"}));
    EXPECT_EQ(model->windows().poppedOut.get().key, std::nullopt);
    EXPECT_EQ(model->shown().selectedID.get(), "android:A");
    EXPECT_TRUE(model->windows().isShownInWindow("android:B"));
}

TEST_F(SessionWindows, DeveloperModeOffClosesOnlyVirtualDevicesWindows) {
    DeviceTarget emulator = emulatorRow("Pixel", "emulator-5554");
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({emulator, phone});
    connect(emulator);
    model->windows().openDeviceWindow(emulator.id);
    connect(phone);
    model->windows().openDeviceWindow(phone.id);
    model->inventory().setDeveloperMode(false);
    EXPECT_EQ(model->windows().poppedOut.get().ids, std::set<std::string>{"android:R5"});
    EXPECT_TRUE(windows->open_.contains("android:R5"));
    EXPECT_FALSE(windows->open_.contains("avd:Pixel"));
    harness.settle();
}

TEST_F(SessionWindows, TouchFeedbackIsOnExactlyForVisiblePictures) {
    DeviceTarget stage = phoneRow("A");
    DeviceTarget window = phoneRow("B");
    model->inventory().setTargets({stage, window});
    auto inWindow = connect(window);
    model->windows().openDeviceWindow(window.id);
    auto onStage = connect(stage);
    model->shown().setShowsTouches(true);
    EXPECT_TRUE(onStage->surfaceValue->channel->isEnabled());
    EXPECT_TRUE(inWindow->surfaceValue->channel->isEnabled());
    model->shown().setIsStageVisible(false);
    EXPECT_FALSE(onStage->surfaceValue->channel->isEnabled());
    EXPECT_TRUE(inWindow->surfaceValue->channel->isEnabled());
    model->shown().setShowsTouches(false);
    EXPECT_FALSE(inWindow->surfaceValue->channel->isEnabled());
    EXPECT_EQ(harness.settings.boolean(ShownDeviceModel::showsTouchesKey), false);
}

TEST_F(SessionWindows, TheLeaseNoticeLastsFortyFiveSecondsOrUntilTheSelectionMoves) {
    model->inventory().setTargets({phoneRow("A"), phoneRow("B")});
    model->shown().setSelectedID("android:A");
    model->shown().postLeaseNotice("The agent kept running.\nTry again.", "android:A");
    EXPECT_EQ(model->shown().notice.get(),
              "Obrisk is holding this device until it confirms the last session closed. The "
              "agent kept running.. Try again.");
    model->shown().clearLeaseNotice("android:B");
    EXPECT_TRUE(model->shown().leaseNotice());
    harness.advance(44s);
    EXPECT_TRUE(model->shown().leaseNotice());
    harness.advance(1s);
    EXPECT_FALSE(model->shown().leaseNotice());
    EXPECT_EQ(model->shown().notice.get(), std::nullopt);

    model->shown().postLeaseNotice("Kept.", "android:A");
    model->shown().setNotice("Screenshot copied");
    harness.advance(45s);
    EXPECT_FALSE(model->shown().leaseNotice());
    EXPECT_EQ(model->shown().notice.get(), "Screenshot copied") << "a newer message is left alone";

    model->shown().postLeaseNotice("Kept.", "android:A");
    model->shown().setSelectedID("android:B");
    EXPECT_FALSE(model->shown().leaseNotice());
    model->shown().setSelectedID("android:A");
    EXPECT_FALSE(model->shown().leaseNotice());
    EXPECT_EQ(harness.clock.sleeperCount(), 0u);
}

} // namespace
} // namespace obrisk
