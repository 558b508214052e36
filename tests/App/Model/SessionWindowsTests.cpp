/*
 * Checks how live device sessions are shared between the main window's stage and separate device
 * windows. A session that is popped out leaves the recency list, which holds the main window's
 * sessions with the latest first, and joins that list again when its window is given up. The tests
 * cover how many sessions are kept, who owns the picture surface, and which state follows a device
 * as it moves. FakeWindows records the window calls and the harness clock is moved by hand, so no
 * real window or waiting is needed.
 */
#include "ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// Each row gives the number of live windows and the stage sessions that survive trimming. Up to
// two windows leave room for two stage sessions; three or four leave room for one. With four
// windows, five sessions remain in all: the four popped out and S1.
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
            model.openDeviceWindow(window.id);
        }
        // Shown from S3 to S1, so S1 is the most recent and S3 the first to be dropped.
        for (const char* serial : {"S3", "S2", "S1"}) {
            DeviceTarget stage = phoneRow(serial);
            model.show(harness.live(stage), stage.id);
        }
        model.setSelectedID("android:S1");
        harness.run(model.trimWarmSessions());
        EXPECT_EQ(model.recency(), kept);
        EXPECT_EQ(model.livePoppedCount(), popped);
        EXPECT_EQ(model.sessions().size(), static_cast<std::size_t>(popped) + kept.size());
    }
}

// The fake windows are shared between the fixture and the model, so a test can read the events and
// open surfaces that the model caused. They have to be attached right after make(), before a test
// opens its first window. The model pointer refers to the object returned by the harness and is
// not freed here.
struct SessionWindows : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();

    void SetUp() override {
        model = &harness.make();
        model->deviceWindows = windows;
    }

    std::shared_ptr<FakeAndroidBackend> connect(const DeviceTarget& target) {
        return harness.connect(target);
    }
};

// Popping out hands the same surface to the window instead of connecting again. The device stays
// selected, but the stage has no surface, inspecting stops and the recency list is empty.
TEST_F(SessionWindows, PoppingOutTheShownDeviceEmptiesTheStageButKeepsItLive) {
    DeviceTarget phone = phoneRow("R5");
    model->setTargets({phone});
    auto backend = connect(phone);
    harness.inspector->isInspecting.set(true);
    // Read before the pop-out, as the later check needs the generation to have risen when the
    // stage lost its surface.
    auto generation = model->surfaceGeneration.get();
    model->openDeviceWindow("android:R5");
    EXPECT_EQ(windows->events, std::vector<std::string>{"open android:R5"});
    EXPECT_EQ(windows->open_.at("android:R5"), backend->surfaceValue);
    EXPECT_EQ(model->currentSurface(), nullptr);
    EXPECT_GT(model->surfaceGeneration.get(), generation);
    EXPECT_FALSE(harness.inspector->isInspecting.get());
    EXPECT_TRUE(model->selectedIsPoppedOut());
    EXPECT_TRUE(model->recency().empty());
    // A second request for a device that already has a window brings that window forward and opens
    // no other.
    model->openDeviceWindow("android:R5");
    EXPECT_EQ(windows->events.back(), "show android:R5");

    // The window is closed and the very same surface returns to the stage, so the session lived
    // through both moves.
    model->bringBack("android:R5");
    EXPECT_EQ(windows->events.back(), "close android:R5");
    EXPECT_EQ(model->currentSurface(), backend->surfaceValue);
    EXPECT_FALSE(model->selectedIsPoppedOut());
    EXPECT_EQ(model->recency(), std::vector<std::string>{"android:R5"});
}

// The limit counts live windows, not opened ones. With four live the fifth is refused with a
// notice and is not added to the popped-out ids. Once P0's stream ends, its reason is kept under
// lost, the count falls from 4 to 3 and the same request succeeds.
TEST_F(SessionWindows, FourLiveWindowsAreTheLimit) {
    for (int i = 0; i < 4; ++i) {
        DeviceTarget window = phoneRow("P" + std::to_string(i));
        harness.live(window);
        model->openDeviceWindow(window.id);
    }
    DeviceTarget fifth = phoneRow("P4");
    model->setTargets({fifth});
    harness.live(fifth);
    model->openDeviceWindow(fifth.id);
    EXPECT_EQ(model->notice.get(), std::string(DevicesModel::sessionLimitMessage));
    EXPECT_FALSE(model->poppedOut.get().ids.contains(fifth.id));

    DeviceTarget another = phoneRow("N");
    model->setTargets({fifth, another});
    // The limit also holds for a new device on the stage: here it shows as a failed phase, not as
    // a notice.
    model->select(another);
    EXPECT_EQ(model->phase.get(), ConnectionPhase::failed(std::string(DevicesModel::sessionLimitMessage)));

    // A window whose stream ended no longer counts.
    harness.made.clear();
    model->streamEnded("android:P0", "Unplugged");
    EXPECT_EQ(model->poppedOut.get().lost.at("android:P0"), "Unplugged");
    EXPECT_EQ(model->livePoppedCount(), 3);
    model->openDeviceWindow(fifth.id);
    EXPECT_TRUE(model->poppedOut.get().ids.contains(fifth.id));
    harness.settle();
}

// B is popped out before A is connected, so the recency list holds A alone at first. When B's
// window closes, B joins behind A, the selection stays on A and B is no longer the key window.
TEST_F(SessionWindows, AClosedWindowReturnsItsDeviceBesideTheShownOne) {
    DeviceTarget shown = phoneRow("A");
    DeviceTarget popped = phoneRow("B");
    model->setTargets({shown, popped});
    connect(popped);
    model->openDeviceWindow(popped.id);
    connect(shown);
    ASSERT_EQ(model->recency(), std::vector<std::string>{"android:A"});
    model->deviceWindowBecameKey(popped.id);
    EXPECT_EQ(model->poppedOut.get().key, popped.id);

    // The presenter, as the person closes the window.
    model->releaseDeviceWindow(popped.id);
    model->returnToMainWindow(popped.id);
    harness.settle();
    EXPECT_EQ(model->recency(), (std::vector<std::string>{"android:A", "android:B"}));
    EXPECT_EQ(model->poppedOut.get().key, std::nullopt);
    EXPECT_EQ(model->selectedID.get(), "android:A");
    EXPECT_TRUE(model->isShownInWindow("android:B"));
}

// Both windows are open when developer mode goes off. The emulator's is closed and dropped from
// the popped-out ids, while the physical phone's stays open.
TEST_F(SessionWindows, DeveloperModeOffClosesOnlyVirtualDevicesWindows) {
    DeviceTarget emulator = emulatorRow("Pixel", "emulator-5554");
    DeviceTarget phone = phoneRow("R5");
    model->setTargets({emulator, phone});
    connect(emulator);
    model->openDeviceWindow(emulator.id);
    connect(phone);
    model->openDeviceWindow(phone.id);
    model->setDeveloperMode(false);
    EXPECT_EQ(model->poppedOut.get().ids, std::set<std::string>{"android:R5"});
    EXPECT_TRUE(windows->open_.contains("android:R5"));
    EXPECT_FALSE(windows->open_.contains("avd:Pixel"));
    harness.settle();
}

// Feedback needs the setting to be on and the picture to be visible, judged for each surface by
// itself. Hiding the stage switches off the stage's channel only; turning the setting off reaches
// the window as well and is written to the settings.
TEST_F(SessionWindows, TouchFeedbackIsOnExactlyForVisiblePictures) {
    DeviceTarget stage = phoneRow("A");
    DeviceTarget window = phoneRow("B");
    model->setTargets({stage, window});
    auto inWindow = connect(window);
    model->openDeviceWindow(window.id);
    auto onStage = connect(stage);
    model->setShowsTouches(true);
    EXPECT_TRUE(onStage->surfaceValue->channel->isEnabled());
    EXPECT_TRUE(inWindow->surfaceValue->channel->isEnabled());
    model->setIsStageVisible(false);
    EXPECT_FALSE(onStage->surfaceValue->channel->isEnabled());
    EXPECT_TRUE(inWindow->surfaceValue->channel->isEnabled());
    model->setShowsTouches(false);
    EXPECT_FALSE(inWindow->surfaceValue->channel->isEnabled());
    EXPECT_EQ(harness.settings.boolean(DevicesModel::showsTouchesKey), false);
}

TEST_F(SessionWindows, TheLeaseNoticeLastsFortyFiveSecondsOrUntilTheSelectionMoves) {
    model->setTargets({phoneRow("A"), phoneRow("B")});
    model->setSelectedID("android:A");
    model->postLeaseNotice("The agent kept running.\nTry again.", "android:A");
    EXPECT_EQ(model->notice.get(),
              "Obrisk is holding this device until it confirms the last session closed. The "
              "agent kept running.. Try again.");
    // Clearing names a device, and a different id leaves the notice for android:A in place.
    model->clearLeaseNotice("android:B");
    EXPECT_TRUE(model->leaseNotice());
    // The clock stops one second short of the limit first, then makes up the full 45, so the test
    // catches a notice that ends too early as well as one that stays.
    harness.advance(44s);
    EXPECT_TRUE(model->leaseNotice());
    harness.advance(1s);
    EXPECT_FALSE(model->leaseNotice());
    EXPECT_EQ(model->notice.get(), std::nullopt);

    model->postLeaseNotice("Kept.", "android:A");
    model->setNotice("Screenshot copied");
    harness.advance(45s);
    EXPECT_FALSE(model->leaseNotice());
    EXPECT_EQ(model->notice.get(), "Screenshot copied") << "a newer message is left alone";

    // Moving to B drops the notice for good, so going back to A does not restore it. The clock
    // must have no sleeper left either, which shows that the 45-second wait ended along with the
    // notice.
    model->postLeaseNotice("Kept.", "android:A");
    model->setSelectedID("android:B");
    EXPECT_FALSE(model->leaseNotice());
    model->setSelectedID("android:A");
    EXPECT_FALSE(model->leaseNotice());
    EXPECT_EQ(harness.clock.sleeperCount(), 0u);
}

} // namespace
} // namespace obrisk
