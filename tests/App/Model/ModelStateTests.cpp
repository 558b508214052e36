/*
 * Drives a DevicesModel built by a fresh ModelHarness and checks how its parts act on one another.
 * Calls go in through shown(), inventory() and gates(), and the results are read back from those
 * parts or from the harness: its pane flags, live status and error log. Stored settings and the
 * tool flags have to be in the harness before make(), because the model reads its defaults as it
 * is created. Most later tests pin down follow-ups, where one setter changes state that another
 * part shows.
 */
#include "ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// In the table a long edge of 900 is kept, while 0, -3 and no value all give 780. For developer
// mode a stored value wins either way; without one, developer tools or a self-test run is enough
// to turn it on.
TEST(ModelState, CreationReadsItsDefaults) {
    struct Case {
        const char* name;
        std::optional<double> longEdge;
        std::optional<bool> storedMode;
        bool developerTools;
        bool selfTest;
        double expectedEdge;
        bool expectedMode;
    };
    const Case cases[] = {
        {"nothing stored, no tools", std::nullopt, std::nullopt, false, false, 780, false},
        {"nothing stored, tools", 0.0, std::nullopt, true, false, 780, true},
        {"self-test without tools", -3.0, std::nullopt, false, true, 780, true},
        {"stored off beats tools", 900.0, false, true, false, 900, false},
        {"stored on without tools", std::nullopt, true, false, false, 780, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness harness;
        harness.developerTools = c.developerTools;
        harness.selfTest = c.selfTest;
        // An empty optional leaves its key unwritten, so the model meets a missing value and not a
        // stored zero or false. Those are different cases: a stored false must beat the tools, a
        // missing one must not.
        if (c.longEdge) {
            harness.settings.setValue(ShownDeviceModel::longEdgeKey, *c.longEdge);
        }
        if (c.storedMode) {
            harness.settings.setValue(InventoryModel::developerModeKey, *c.storedMode);
        }
        // Written the same way for every row, to show that the hidden devices and the touch
        // setting are loaded at creation whatever the other defaults turn out to be.
        harness.settings.setValue(InventoryModel::hiddenDevicesKey, std::vector<std::string>{"sim:H"});
        harness.settings.setValue(ShownDeviceModel::showsTouchesKey, true);
        DevicesModel& model = harness.make();
        EXPECT_EQ(model.shown().phoneLongEdge.get(), c.expectedEdge);
        EXPECT_EQ(model.inventory().developerMode(), c.expectedMode);
        EXPECT_EQ(model.inventory().hiddenIDs(), std::set<std::string>{"sim:H"});
        EXPECT_TRUE(model.shown().showsTouches.get());
        EXPECT_EQ(model.shown().phase.get(), ConnectionPhase::idle());
        EXPECT_TRUE(model.shown().isChoosingDevice());
    }
}

// Four phases are set but three are announced, as the second equals the first. Only two reach the
// recent errors: the unsupported phase is announced yet adds no error. A line break inside a
// message is joined with a full stop, so "in use\nQuit it" is listed as "in use. Quit it".
TEST(ModelState, PhaseFailuresAndLossesReachTheLiveStatusOnOneLine) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    int announcements = 0;
    auto watch = model.shown().phase.observe([&](const ConnectionPhase&) { ++announcements; });
    model.shown().setPhase(ConnectionPhase::failed("Device is in use\nQuit it, then Try Again."));
    model.shown().setPhase(ConnectionPhase::failed("Device is in use\nQuit it, then Try Again."));
    model.shown().setPhase(ConnectionPhase::lost("The device disconnected."));
    model.shown().setPhase(ConnectionPhase::unsupported("Obrisk has no Apple TV screen and input adapter."));
    EXPECT_EQ(announcements, 3) << "an equal phase is stored silently";
    EXPECT_EQ(
        harness.liveStatus->recentErrors.get(),
        (std::vector<std::string>{"Device is in use. Quit it, then Try Again.", "The device disconnected."}));
    auto entries = harness.errors.orderedEntries();
    ASSERT_EQ(entries.size(), 2u) << "each note also goes to the error log";
    // The log keeps the order in which the phases were set, and the source tells them apart: a
    // failed phase is filed under stage, a lost one under stream.
    EXPECT_EQ(entries[0].source, ErrorEntry::Source::stage);
    EXPECT_EQ(entries[1].source, ErrorEntry::Source::stream);
}

// Three calls leave two entries. Setting an equal notice again adds nothing, and postLeaseNotice
// also changes the notice text but is logged under lease alone, with no second entry under notice.
TEST(ModelState, NoticeIsRecordedOnceAndNeverTwiceForTheLeaseNotice) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    model.shown().setNotice("Screenshot failed: no picture");
    model.shown().setNotice("Screenshot failed: no picture");
    model.shown().postLeaseNotice("The emulator that was starting didn't stop.", "avd:Pixel");
    auto entries = harness.errors.orderedEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, ErrorEntry::Source::notice);
    EXPECT_EQ(entries[1].source, ErrorEntry::Source::lease);
    EXPECT_EQ(model.shown().notice.get(),
              "Obrisk is holding this device until it confirms the last session closed. The "
              "emulator that was starting didn't stop.");
}

TEST(ModelState, SelectionFollowUpsKeepOrClearTheTuneTarget) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    model.inventory().setTargets({simulatorRow("A", "iPhone 16"), phoneRow("R5")});
    model.shown().setSelectedID("sim:A");
    EXPECT_EQ(harness.panes->kind(), "simulator");
    // The tune target and the web page flag are set by hand as markers. Selecting sim:A again must
    // leave both alone; moving to android:R5 must clear both, since they belonged to the device
    // just left.
    model.gates().setTuneTargetID("sim:A");
    harness.panes->hasMobileWebPage.set(true);
    model.shown().setSelectedID("sim:A");
    EXPECT_EQ(model.gates().tuneTargetID.get(), "sim:A");
    EXPECT_TRUE(harness.panes->hasMobileWebPage.get());
    model.shown().setSelectedID("android:R5");
    EXPECT_EQ(model.gates().tuneTargetID.get(), std::nullopt);
    EXPECT_FALSE(harness.panes->hasMobileWebPage.get());
    EXPECT_EQ(harness.panes->kind(), "androidPhone");
}

TEST(ModelState, AnUnchangedInventoryAnnouncesNothingYetRunsItsFollowUps) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    std::vector<DeviceTarget> rows{phoneRow("R5"),
                                   simulatorRow("A", "iPhone 16", DeviceAvailability::stopped())};
    model.inventory().setTargets(rows);
    EXPECT_TRUE(harness.panes->hasTunableDevice.get());
    // Counting starts after the first setTargets, so only the repeated call with equal rows could
    // raise it.
    int announcements = 0;
    auto watch = model.inventory().targets.observe([&](const auto&) { ++announcements; });
    // Lowered by hand so that a true value afterwards can come only from the second setTargets
    // working it out again. The stopped simulator among the rows is enough to make it true.
    harness.panes->hasTunableDevice.set(false);
    model.inventory().setTargets(rows);
    EXPECT_EQ(announcements, 0);
    EXPECT_TRUE(harness.panes->hasTunableDevice.get()) << "the performance gates ran again";
}

// A problem is compared with the one last seen for that device, not with the whole list. When R5
// joins, the unchanged "Booting" reason is not logged again; when the reason becomes "Creating", a
// second entry appears. The logged text starts with the kind of device, here "simulator: ".
TEST(ModelState, InventoryProblemsAreRecordedWhenTheyAppearOrChange) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    auto blocked = [](std::string reason) {
        return simulatorRow("A", "iPhone 16", DeviceAvailability::blocked(std::move(reason)));
    };
    model.inventory().setTargets({blocked("The simulator reports Booting.")});
    model.inventory().setTargets({blocked("The simulator reports Booting."), phoneRow("R5")});
    model.inventory().setTargets({blocked("The simulator reports Creating.")});
    std::vector<std::string> texts;
    for (auto& entry : harness.errors.orderedEntries()) {
        EXPECT_EQ(entry.source, ErrorEntry::Source::device);
        texts.push_back(entry.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"simulator: The simulator reports Booting.",
                                               "simulator: The simulator reports Creating."}));
}

TEST(ModelState, PerformanceGatesFollowTheSelectedLiveVirtualDevice) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    // Two physical phones, one iPhone and one Android, give nothing to tune, so the flag stays off
    // and there is no tune target.
    model.inventory().setTargets({iPhoneRow("U1"), phoneRow("R5")});
    EXPECT_FALSE(harness.panes->hasTunableDevice.get());
    EXPECT_EQ(model.gates().tuneTarget(), std::nullopt);
    model.inventory().setTargets({iPhoneRow("U1"),
                                  emulatorRow("Pixel", "Pixel", DeviceAvailability::stopped()),
                                  simulatorRow("A", "iPhone 16")});
    // A live iPhone does not count as a live virtual device. Tuning is still offered because other
    // rows allow it, and the target falls back to avd:Pixel even though that emulator is stopped.
    model.shown().setSelectedID("iphone:U1");
    model.shown().setPhase(ConnectionPhase::live());
    EXPECT_FALSE(harness.panes->hasLiveVirtualDevice.get());
    EXPECT_TRUE(harness.panes->hasTunableDevice.get());
    EXPECT_EQ(model.gates().tuneTarget()->id, "avd:Pixel");
    model.gates().setTuneTargetID("iphone:U1");
    EXPECT_EQ(model.gates().tuneTarget()->id, "avd:Pixel") << "a phone is never tunable";
    // The phase is still live from the step before, so the change of selection alone has to switch
    // the live flag on. The tune target moves to the selected simulator at the same time.
    model.shown().setSelectedID("sim:A");
    EXPECT_TRUE(harness.panes->hasLiveVirtualDevice.get());
    EXPECT_EQ(model.gates().tuneTarget()->id, "sim:A");
    // The selection stays on the simulator here; leaving the live phase is enough to switch the
    // flag off.
    model.shown().setPhase(ConnectionPhase::connecting());
    EXPECT_FALSE(harness.panes->hasLiveVirtualDevice.get());
}

// Capture is remembered per device id, and the dot shows the state of the selected id only. Both a
// change of selection and a change of capture must therefore refresh it. Turning the phone's
// capture off leaves the simulator's on, so the dot returns once the simulator is selected again.
TEST(ModelState, TheRailsLiveDotFollowsTheShownDevicesCapture) {
    ModelHarness harness;
    DevicesModel& model = harness.make();
    model.inventory().setTargets({simulatorRow("A", "iPhone 16"), phoneRow("R5")});
    std::string simulator = model.inventory().targets.get()[0].id;
    std::string phone = model.inventory().targets.get()[1].id;
    model.gates().setNetworkCapture(simulator, true);
    EXPECT_FALSE(harness.panes->networkLive.get()) << "no device is shown";
    model.shown().setSelectedID(simulator);
    EXPECT_TRUE(harness.panes->networkLive.get());
    model.shown().setSelectedID(phone);
    EXPECT_FALSE(harness.panes->networkLive.get()) << "another device's capture";
    model.gates().setNetworkCapture(phone, true);
    EXPECT_TRUE(harness.panes->networkLive.get());
    model.gates().setNetworkCapture(phone, false);
    EXPECT_FALSE(harness.panes->networkLive.get());
    model.shown().setSelectedID(simulator);
    EXPECT_TRUE(harness.panes->networkLive.get()) << "the simulator's capture still runs";
}

} // namespace
} // namespace obrisk
