#include "App/Model/ModelHarness.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace obrisk {
namespace {

using namespace modeltest;

struct InventoryRefresh : ::testing::Test {
    ModelHarness harness;
    int inventoryChanges = 0;

    std::vector<std::string> sortedIDs() const {
        auto ids = harness.ids();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    DevicesModel& make() {
        DevicesModel& model = harness.make();
        model.inventory().onInventoryChange = [this] { ++inventoryChanges; };
        return model;
    }
};

TEST_F(InventoryRefresh, BothReadsArePublishedKindByKindAndOnlyChangesAreAnnounced) {
    harness.simulators({{"A", "iPhone 16", "Booted"}});
    harness.android("emulator-5554 device\nR5 device model:Pixel_9\n", "Pixel_API_35\nTablet\n");
    harness.avdName("emulator-5554", "Pixel_API_35");
    DevicesModel& model = make();
    model.inventory().setTargets({iPhoneRow("U1")});
    harness.run(model.inventory().refresh());
    EXPECT_TRUE(model.inventory().hasLoaded.get());
    EXPECT_EQ(harness.ids(),
              (std::vector<std::string>{"sim:A", "android:R5", "avd:Pixel_API_35", "avd:Tablet"}))
        << "the read without iPhones replaced the iPhone kind; rows stay in kind order";
    int afterFirst = inventoryChanges;
    EXPECT_GE(afterFirst, 1);
    harness.run(model.inventory().refresh());
    EXPECT_EQ(inventoryChanges, afterFirst) << "a refresh finding the same rows announces nothing";
}

TEST_F(InventoryRefresh, TheLoopSleepsFourSecondsAfterEachRefreshEnds) {
    DevicesModel& model = make();
    model.inventory().startRefreshing();
    model.inventory().startRefreshing();
    ASSERT_TRUE(harness.runUntil([&] { return model.inventory().hasLoaded.get(); }));
    harness.settle();
    EXPECT_EQ(harness.clock.sleeperCount(), 1u) << "only the loop's sleep";
    EXPECT_EQ(harness.calls("xcrun", "simctl list devices available --json"), 1);
    harness.advance(3999ms);
    EXPECT_EQ(harness.calls("xcrun", "simctl list devices available --json"), 1);
    harness.advance(1ms);
    EXPECT_EQ(harness.calls("xcrun", "simctl list devices available --json"), 2);
    EXPECT_EQ(harness.calls("adb", "devices -l"), 4) << "the device list and the phone links, twice";
    EXPECT_EQ(harness.clock.sleeperCount(), 1u);
}

TEST_F(InventoryRefresh, HiddenDevicesStayOutOfEveryPublish) {
    harness.settings.setValue(InventoryModel::hiddenDevicesKey, std::vector<std::string>{"sim:H"});
    harness.simulators({{"A", "iPhone 16", "Shutdown"}, {"H", "Hidden", "Booted"}});
    DevicesModel& model = make();
    harness.run(model.inventory().refresh());
    EXPECT_EQ(harness.ids(), std::vector<std::string>{"sim:A"});
}

TEST_F(InventoryRefresh, HidingTakesTheRowOutUntilHiddenDevicesAreShownAgain) {
    harness.simulators(
        {{"A", "iPhone 16", "Shutdown"}, {"B", "iPhone 16e", "Booted"}, {"C", "iPad", "Booted"}});
    DevicesModel& model = make();
    harness.run(model.inventory().refresh());
    harness.live(simulatorRow("C", "iPad"));
    model.shown().setSelectedID("sim:A");
    int before = inventoryChanges;

    model.inventory().hide("sim:A");
    EXPECT_EQ(sortedIDs(), (std::vector<std::string>{"sim:B", "sim:C"}));
    EXPECT_EQ(model.shown().selectedID.get(), std::nullopt) << "the hidden device was selected";
    EXPECT_EQ(inventoryChanges, before + 1);
    model.inventory().hide("sim:gone");
    EXPECT_EQ(harness.settings.strings(InventoryModel::hiddenDevicesKey),
              (std::vector<std::string>{"sim:A", "sim:gone"}))
        << "an id that is not listed is hidden all the same";

    try {
        model.inventory().hide("sim:C");
        ADD_FAILURE() << "a live device was hidden";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::busy);
        EXPECT_EQ(error.reason(), "Disconnect the device before removing it from the list.");
    }
    EXPECT_EQ(sortedIDs(), (std::vector<std::string>{"sim:B", "sim:C"}));
    EXPECT_FALSE(model.inventory().hiddenIDs().contains("sim:C"));

    harness.run(model.inventory().refresh());
    EXPECT_EQ(sortedIDs(), (std::vector<std::string>{"sim:B", "sim:C"})) << "later reads drop it";

    model.inventory().showHiddenDevices();
    EXPECT_TRUE(model.inventory().hiddenIDs().empty());
    EXPECT_EQ(harness.settings.value(InventoryModel::hiddenDevicesKey), std::nullopt);
    ASSERT_TRUE(harness.runUntil([&] { return harness.ids().size() == 3; }));
    EXPECT_EQ(sortedIDs(), (std::vector<std::string>{"sim:A", "sim:B", "sim:C"}));
}

// Without the emulator program (an SDK of Debian's adb alone) only the AVD list fails: the phones
// the bridge lists are shown all the same, beside the failure, and stopped AVDs listed before stay
// until a list can be read again.
TEST_F(InventoryRefresh, PhonesAreListedWhenOnlyTheAVDListFails) {
    harness.android("R5 device\n", "Pixel_API_35\n");
    DevicesModel& model = make();
    harness.run(model.inventory().refresh());
    ASSERT_EQ(harness.ids(), (std::vector<std::string>{"android:R5", "avd:Pixel_API_35"}));

    writeScript(harness.fake.emulator, "exit 3\n");
    harness.android("S7 device\n", "");
    harness.run(model.inventory().refresh());
    EXPECT_EQ(sortedIDs(), (std::vector<std::string>{"android:S7", "avd:Pixel_API_35"}))
        << "the phone that left goes, the new one comes, the stopped AVD stays";
    ASSERT_TRUE(model.inventory().androidIssue.get());
    EXPECT_TRUE(model.inventory().androidIssue.get()->starts_with("Emulator inventory failed at " +
                                                                  harness.fake.emulator.string()))
        << *model.inventory().androidIssue.get();

    writeScript(harness.fake.emulator, "cat '" + harness.file("avds.txt") + "'\n");
    harness.run(model.inventory().refresh());
    EXPECT_EQ(harness.ids(), std::vector<std::string>{"android:S7"}) << "the list read again has no AVD";
    EXPECT_EQ(model.inventory().androidIssue.get(), std::nullopt);
}

TEST_F(InventoryRefresh, FailedReadsKeepTheirKindsRowsAndSayWhy) {
    harness.simulators({{"A", "iPhone 16", "Booted"}});
    harness.android("R5 device\n", "");
    DevicesModel& model = make();
    harness.run(model.inventory().refresh());
    ASSERT_EQ(harness.ids(), (std::vector<std::string>{"sim:A", "android:R5"}));

    std::string xcrunScript = readFile(harness.fake.xcrun);
    std::string adbScript = readFile(harness.fake.adb);
    writeScript(harness.fake.adb, "echo 'no server' >&2; exit 1\n");
    writeScript(harness.fake.xcrun, "echo 'no runtime' >&2; exit 2\n");
    harness.run(model.inventory().refresh());
    EXPECT_EQ(harness.ids(), (std::vector<std::string>{"sim:A", "android:R5"}));
    EXPECT_EQ(model.inventory().androidIssue.get(), "Android inventory failed: adb exited 1: no server\n");
    EXPECT_EQ(model.shown().notice.get(), "Simulator inventory failed: xcrun exited 2: no runtime\n");

    // The next good reads clear both; a notice that is no read failure survives them.
    writeFile(harness.fake.xcrun, xcrunScript);
    writeFile(harness.fake.adb, adbScript);
    harness.android("", "");
    harness.run(model.inventory().refresh());
    EXPECT_EQ(model.inventory().androidIssue.get(), std::nullopt);
    EXPECT_EQ(model.shown().notice.get(), std::nullopt);
    EXPECT_EQ(harness.ids(), std::vector<std::string>{"sim:A"});
    model.shown().setNotice("Screenshot copied");
    harness.run(model.inventory().refresh());
    EXPECT_EQ(model.shown().notice.get(), "Screenshot copied");
}

TEST_F(InventoryRefresh, VirtualRereadsLeaveAnotherReadsFailureShown) {
    DevicesModel& model = make();
    EXPECT_FALSE(harness.run(model.inventory().refreshVirtualInventory(DeviceKind::iPhone)));
    EXPECT_EQ(harness.calls("xcrun", "simctl list devices available --json"), 0);

    model.inventory().setAndroidIssue("Android inventory failed: adb exited 1: no server");
    EXPECT_FALSE(model.inventory().publishVirtualInventory({}, DeviceKind::emulator,
                                                           "Emulator inventory failed: no state"));
    EXPECT_EQ(model.inventory().androidIssue.get(), "Android inventory failed: adb exited 1: no server");
    EXPECT_TRUE(model.inventory().publishVirtualInventory(
        {emulatorRow("Pixel", "emulator-5554"), phoneRow("R5")}, DeviceKind::emulator, std::nullopt));
    EXPECT_EQ(harness.ids(), std::vector<std::string>{"avd:Pixel"}) << "rows of other kinds are dropped";
    EXPECT_EQ(model.inventory().androidIssue.get(), "Android inventory failed: adb exited 1: no server");

    model.inventory().setAndroidIssue("Emulator inventory failed: no state");
    EXPECT_TRUE(model.inventory().publishVirtualInventory({}, DeviceKind::emulator, std::nullopt));
    EXPECT_EQ(model.inventory().androidIssue.get(), std::nullopt);
    EXPECT_TRUE(harness.ids().empty());
    EXPECT_FALSE(
        model.inventory().publishVirtualInventory({phoneRow("R5")}, DeviceKind::androidPhone, std::nullopt));
}

// A read that started before another of its kind and ends after it is dropped: it neither puts
// older rows back nor counts a device as missing.
TEST_F(InventoryRefresh, AnOlderReadEndingLastIsDropped) {
    harness.simulators({{"A", "iPhone 16", "Shutdown"}});
    DevicesModel& model = make();
    harness.run(model.inventory().refresh());
    writeFile(harness.file("block-next"), "");
    bool slowDone = false;
    auto slow = MainTask::start(
        harness.main.executor(), [&](std::stop_token) { return model.inventory().refresh(); },
        "slow refresh");
    ASSERT_TRUE(harness.runUntil([&] { return std::filesystem::exists(harness.file("blocked")); }));

    harness.simulators({{"A", "iPhone 16", "Booted"}});
    ASSERT_TRUE(harness.run(model.inventory().refreshVirtualInventory(DeviceKind::simulator)));
    auto backend = harness.live(simulatorRow("A", "iPhone 16"));
    model.inventory().endVanishedStreams({DeviceKind::simulator});

    writeFile(harness.file("release"), "");
    ASSERT_TRUE(harness.runUntil([&] {
        slowDone = slow.isFinished();
        return slowDone;
    }));
    EXPECT_EQ(model.inventory().targets.get().front().availability, DeviceAvailability::ready())
        << "the held read listed the simulator shut down";
    model.inventory().endVanishedStreams({DeviceKind::simulator});
    EXPECT_TRUE(model.sessions().live().contains("sim:A")) << "the stale read never counted it missing";
}

// A reread that a later read overtakes is dropped, yet the inventory it asked for is fresh: the
// later read listed the device after the reread began, and an agent's boot is confirmed by it.
TEST_F(InventoryRefresh, ARereadOvertakenByALaterReadStillFindsTheInventoryFresh) {
    harness.simulators({{"A", "iPhone 16", "Shutdown"}});
    DevicesModel& model = make();
    harness.run(model.inventory().refresh());
    writeFile(harness.file("block-next"), "");
    std::optional<bool> fresh;
    // The coroutine keeps its arguments, not the captures of a closure that is gone once it started.
    auto rereadInto = [](auto* inventory, std::optional<bool>* answer) -> boost::asio::awaitable<void> {
        *answer = co_await inventory->refreshVirtualInventory(DeviceKind::simulator);
    };
    auto reread = MainTask::start(
        harness.main.executor(), [&](std::stop_token) { return rereadInto(&model.inventory(), &fresh); },
        "overtaken reread");
    ASSERT_TRUE(harness.runUntil([&] { return std::filesystem::exists(harness.file("blocked")); }));

    harness.simulators({{"A", "iPhone 16", "Booted"}});
    harness.run(model.inventory().refresh());
    writeFile(harness.file("release"), "");
    ASSERT_TRUE(harness.runUntil([&] { return reread.isFinished(); }));
    EXPECT_EQ(fresh, std::optional<bool>(true));
    EXPECT_EQ(model.inventory().targets.get().front().availability, DeviceAvailability::ready());
}

// A quit that cannot wait for a slow read lets the model go with the read under way: the read's
// tool is ended with it, and the read's last steps touch nothing of the model that went.
TEST_F(InventoryRefresh, AModelGoingMidReadEndsTheReadsToolAndIsNotTouchedAgain) {
    DevicesModel& model = make();
    writeFile(harness.file("block-next"), "");
    model.inventory().startRefreshing();
    ASSERT_TRUE(harness.runUntil([&] { return std::filesystem::exists(harness.file("blocked")); }));
    ASSERT_TRUE(model.isBusy());

    harness.model.reset();
    EXPECT_TRUE(harness.runUntil([&] { return harness.tools.runningCount() == 0; }, 5s))
        << "the held simulator listing outlived the model";
    writeFile(harness.file("release"), "");
    harness.settle(100ms);
}

TEST_F(InventoryRefresh, MergeReplacesOnlyTheReadKindsAndIDs) {
    std::vector<DeviceTarget> current{iPhoneRow("U1"), simulatorRow("A", "Old"), phoneRow("R5"),
                                      simulatorRow("B", "Gone")};
    DeviceTarget renamed = emulatorRow("X", "emulator-5554");
    renamed.id = "android:R5"; // same id, another kind
    auto merged =
        InventoryModel::mergeInventory({simulatorRow("A", "New"), renamed}, current, {DeviceKind::simulator});
    std::vector<std::string> ids;
    for (auto& row : merged) {
        ids.push_back(row.id + "/" + std::string(rawValue(row.kind)));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"iphone:U1/iPhone", "sim:A/simulator", "android:R5/emulator"}));
    EXPECT_EQ(merged[1].name, "New");
}

TEST_F(InventoryRefresh, LiveDevicesEndOnlyAfterTwoReadsOfTheirKindMissThem) {
    DevicesModel& model = make();
    DeviceTarget phone = phoneRow("R5");
    DeviceTarget simulator = simulatorRow("A", "iPhone 16");
    DeviceTarget emulator = emulatorRow("Pixel", "emulator-5554");
    DeviceTarget lockedIPhone = iPhoneRow("U1", DeviceAvailability::blocked("Unlock the iPhone"));
    lockedIPhone.hasListedRoute = true;
    DeviceTarget reconnecting = phoneRow("R6");
    model.inventory().setTargets({phone, simulator, emulator, lockedIPhone});
    for (auto& row : {phone, simulator, emulator, lockedIPhone}) {
        harness.live(row);
    }
    auto relinking = harness.live(reconnecting);
    relinking->reconnecting = true;

    DeviceTarget stoppedSimulator = simulatorRow("A", "iPhone 16", DeviceAvailability::stopped());
    DeviceTarget stoppedEmulator = emulatorRow("Pixel", "Pixel", DeviceAvailability::stopped());
    model.inventory().setTargets({stoppedSimulator, stoppedEmulator, lockedIPhone});
    for (int read = 1; read <= 3; ++read) {
        SCOPED_TRACE(read);
        model.inventory().endVanishedStreams({DeviceKind::androidPhone, DeviceKind::emulator});
        if (read == 1) {
            // An Apple read in between leaves the Android marks alone.
            model.inventory().endVanishedStreams({DeviceKind::iPhone, DeviceKind::simulator});
        }
        bool ended = read >= 2;
        EXPECT_EQ(model.sessions().live().contains("android:R5"), !ended);
        EXPECT_EQ(model.sessions().live().contains("avd:Pixel"), !ended);
        EXPECT_TRUE(model.sessions().live().contains("android:R6")) << "a reconnecting link is never gone";
    }
    EXPECT_TRUE(model.sessions().live().contains("sim:A")) << "one Apple read only";
    model.inventory().endVanishedStreams({DeviceKind::iPhone, DeviceKind::simulator});
    EXPECT_FALSE(model.sessions().live().contains("sim:A"));
    EXPECT_TRUE(model.sessions().live().contains("iphone:U1"))
        << "a blocked iPhone with a listed route is present";
    EXPECT_TRUE(harness.loggedLine("android:R5 ended: The device disconnected."));
    EXPECT_TRUE(harness.loggedLine("avd:Pixel ended: The emulator was shut down."));
    EXPECT_TRUE(harness.loggedLine("sim:A ended: The simulator shut down."));
}

TEST_F(InventoryRefresh, DeveloperModeHidesVirtualDevicesAndGivesTheSelectionBack) {
    DevicesModel& model = make();
    model.inventory().setTargets({iPhoneRow("U1"),
                                  emulatorRow("Pixel", "emulator-5554", DeviceAvailability::stopped()),
                                  simulatorRow("A", "iPhone 16", DeviceAvailability::stopped())});
    model.selection().select(model.inventory().targets.get()[1]);
    EXPECT_EQ(model.shown().selectedID.get(), "avd:Pixel");
    harness.settle();
    int changes = inventoryChanges;

    model.inventory().setDeveloperMode(false);
    EXPECT_EQ(model.shown().selectedID.get(), std::nullopt);
    EXPECT_EQ(model.shown().phase.get(), ConnectionPhase::idle());
    EXPECT_TRUE(model.shown().showsDevices.get());
    EXPECT_EQ(model.inventory().workspaceTargets().size(), 1u);
    EXPECT_EQ(model.inventory().hiddenVirtualCount(), 2u);
    EXPECT_EQ(model.inventory().grouped().size(), 1u);
    EXPECT_EQ(harness.settings.boolean(InventoryModel::developerModeKey), false);
    EXPECT_EQ(inventoryChanges, changes + 1);
    model.selection().select(model.inventory().targets.get()[2]);
    EXPECT_EQ(model.shown().selectedID.get(), std::nullopt)
        << "simulators cannot be selected without developer mode";

    model.inventory().setDeveloperMode(true);
    EXPECT_EQ(model.shown().selectedID.get(), "avd:Pixel");
    EXPECT_EQ(inventoryChanges, changes + 2);
    model.inventory().setDeveloperMode(true);
    EXPECT_EQ(inventoryChanges, changes + 2);
    EXPECT_EQ(model.inventory().grouped().size(), 3u);
}

TEST_F(InventoryRefresh, TheFirstRefreshRestoresTheLastDevice) {
    struct Case {
        const char* name;
        bool developerMode;
        std::optional<std::string> shellSelection;
        bool selfTest;
        std::optional<std::string> selected;
    };
    const Case cases[] = {
        {"stopped simulator, developer mode", true, std::nullopt, false, "sim:A"},
        {"developer mode off", false, std::nullopt, false, std::nullopt},
        {"headless start", true, "", false, ""},
        {"self-test", true, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness harness;
        harness.selfTest = c.selfTest;
        harness.settings.setValue(InventoryModel::developerModeKey, c.developerMode);
        harness.settings.setValue(SessionsModel::lastSelectedKey, std::string("sim:A"));
        harness.simulators({{"A", "iPhone 16", "Shutdown"}});
        DevicesModel& model = harness.make();
        if (c.shellSelection) {
            model.shown().setSelectedID(*c.shellSelection);
        }
        harness.run(model.inventory().refresh());
        EXPECT_EQ(model.shown().selectedID.get(), c.selected);
        EXPECT_EQ(model.shown().phase.get(), ConnectionPhase::idle())
            << "a stopped device is selected, not connected";
        harness.run(model.inventory().refresh());
    }
}

// A simulator shown last connects once the simulators are read, while the Android read is still out.
TEST_F(InventoryRefresh, TheLastDeviceIsRestoredByItsOwnKindsReadWithoutWaitingForTheOther) {
    harness.settings.setValue(InventoryModel::developerModeKey, true);
    harness.settings.setValue(SessionsModel::lastSelectedKey, std::string("sim:A"));
    harness.simulators({{"A", "iPhone 16", "Shutdown"}});
    writeFile(harness.file("hold-adb"), "");
    DevicesModel& model = make();
    model.inventory().startRefreshing();
    ASSERT_TRUE(harness.runUntil([&] { return model.shown().selectedID.get().has_value(); }));
    EXPECT_EQ(model.shown().selectedID.get(), "sim:A");
    EXPECT_FALSE(model.inventory().hasLoaded.get()) << "the Android read is still out";
    std::filesystem::remove(harness.file("hold-adb"));
    ASSERT_TRUE(harness.runUntil([&] { return model.inventory().hasLoaded.get(); }));
    EXPECT_EQ(model.shown().selectedID.get(), "sim:A");
}

// The device shown last time comes back only with the first refresh: one that the first refresh
// missed (plugged in or booted later) is listed by a later read and left for the person to choose,
// neither selected nor connected.
TEST_F(InventoryRefresh, ADeviceTheFirstRefreshMissedIsNotShownWhenALaterReadListsIt) {
    harness.settings.setValue(InventoryModel::developerModeKey, true);
    harness.settings.setValue(SessionsModel::lastSelectedKey, std::string("sim:A"));
    harness.simulators({{"B", "iPhone 15", "Shutdown"}});
    DevicesModel& model = make();
    harness.run(model.inventory().refresh());
    EXPECT_EQ(model.shown().selectedID.get(), std::nullopt);
    harness.simulators({{"A", "iPhone 16", "Shutdown"}, {"B", "iPhone 15", "Shutdown"}});
    harness.run(model.inventory().refresh());
    ASSERT_TRUE(model.inventory().target("sim:A").has_value()) << "the later read lists it";
    EXPECT_EQ(model.shown().selectedID.get(), std::nullopt);
}

} // namespace
} // namespace obrisk
