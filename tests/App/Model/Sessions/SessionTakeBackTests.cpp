#include "App/Model/ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// The simulator commands of a take-back run through the xcrun stand-in, which logs them, fails
// them with status 3 while a "fail" file exists, and holds them while a "hold" file exists.
struct SessionTakeBack : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    DeviceTarget sim = simulatorRow("A", "iPhone 16");

    void SetUp() override {
        writeScript(harness.fake.xcrun,
                    "echo \"$*\" >> '" + harness.file("xcrun.log") +
                        "'\n"
                        "if [ -f '" +
                        harness.file("hold") + "' ]; then touch '" + harness.file("held") +
                        "'; while [ ! -f '" + harness.file("release") +
                        "' ]; do sleep 0.01; done; fi\n"
                        "if [ -f '" +
                        harness.file("fail") + "' ]; then echo 'no such service' >&2; exit 3; fi\n");
        model = &harness.make();
        model->windows().setPresenter(windows);
        model->inventory().setTargets({sim, phoneRow("R5")});
    }

    std::shared_ptr<FakeSimulatorBackend> connect(const DeviceTarget& target) {
        auto backend = harness.prepare<FakeSimulatorBackend>(target.deviceID);
        model->selection().select(target);
        EXPECT_TRUE(harness.runUntil([&] { return model->sessions().live().contains(target.id); }));
        harness.settle();
        return backend;
    }

    int spawns() const { return harness.calls("xcrun", clearFlag) + harness.calls("xcrun", restart); }

    static constexpr const char* clearFlag =
        "simctl spawn A notifyutil -s com.apple.coredevice.dtuhidd.active 0";
    static constexpr const char* restart =
        "simctl spawn A launchctl kickstart -k system/com.apple.backboardd";
};

TEST_F(SessionTakeBack, OnlyALiveSimulatorIsTakenBack) {
    DeviceTarget phone = phoneRow("R5");
    harness.live(phone);
    model->shown().setSelectedID(phone.id);
    model->takeBack().takeBackSimulatorInput(std::nullopt);
    model->takeBack().takeBackSimulatorInput(sim.id); // listed, but no live session
    model->takeBack().takeBackSimulatorInput(std::string("sim:gone")); // not listed
    harness.settle();
    EXPECT_EQ(spawns(), 0);
    EXPECT_FALSE(model->isBusy());
}

TEST_F(SessionTakeBack, TheShownSimulatorIsRestartedAndConnectedAgainInItsWindow) {
    auto old = connect(sim);
    model->windows().openDeviceWindow(sim.id);
    model->takeBack().noteInputTakeover(true, sim.id);
    EXPECT_EQ(model->takeBack().inputTakeovers.get(), std::set<std::string>{sim.id});
    auto fresh = harness.prepare<FakeSimulatorBackend>("A");

    model->takeBack().takeBackSimulatorInput(std::nullopt);
    EXPECT_TRUE(model->takeBack().inputTakeovers.get().empty()) << "the card goes at once";
    EXPECT_FALSE(old->onInputTakenOver) << "the old session reports nothing more";
    EXPECT_EQ(old->routeResets, 1);
    model->takeBack().takeBackSimulatorInput(sim.id); // one take-back per device at a time
    harness.settle();

    EXPECT_EQ(harness.calls("xcrun", clearFlag), 1);
    EXPECT_EQ(harness.calls("xcrun", restart), 1);
    EXPECT_EQ(old->stops, 1);
    ASSERT_TRUE(model->sessions().live().contains(sim.id));
    EXPECT_EQ(model->sessions().live().at(sim.id).backend, std::static_pointer_cast<DeviceBackend>(fresh));
    EXPECT_EQ(fresh->starts, 1);
    EXPECT_TRUE(fresh->onInputTakenOver) << "the new backend is wired again";
    EXPECT_EQ(windows->events.back(), "open " + sim.id) << "its window opens again after the connection";
    EXPECT_TRUE(windows->open_.contains(sim.id));
}

TEST_F(SessionTakeBack, AFailedCommandLeavesTheOldSessionWithANoticeAndAllowsAnotherTry) {
    auto old = connect(sim);
    writeFile(harness.file("fail"), "");
    model->takeBack().takeBackSimulatorInput(sim.id);
    harness.settle();
    EXPECT_EQ(model->shown().notice.get(), "Input couldn't be taken back: xcrun exited 3: no such service\n");
    EXPECT_EQ(harness.calls("xcrun", restart), 0);
    EXPECT_EQ(old->stops, 0);
    EXPECT_EQ(model->sessions().live().at(sim.id).backend, std::static_pointer_cast<DeviceBackend>(old));

    model->takeBack().takeBackSimulatorInput(sim.id);
    harness.settle();
    EXPECT_EQ(harness.calls("xcrun", clearFlag), 2) << "the failed take-back let go of the device";
}

TEST_F(SessionTakeBack, ADeviceNotShownIsReconnectedOnlyWhenItHadItsOwnWindow) {
    for (bool poppedOut : {true, false}) {
        SCOPED_TRACE(poppedOut);
        auto old = connect(sim);
        if (poppedOut) {
            model->windows().openDeviceWindow(sim.id);
        }
        model->shown().setSelectedID(std::string("android:R5"));
        auto fresh = harness.prepare<FakeSimulatorBackend>("A");
        model->takeBack().takeBackSimulatorInput(sim.id);
        harness.settle();
        EXPECT_EQ(old->stops, 1);
        EXPECT_EQ(model->sessions().live().contains(sim.id), poppedOut);
        EXPECT_EQ(fresh->starts, poppedOut ? 1 : 0);
        EXPECT_EQ(windows->open_.contains(sim.id), poppedOut);
        harness.run(model->teardown().disconnect(sim.id));
        harness.prepared.clear();
    }
}

TEST_F(SessionTakeBack, ASessionThatEndsDuringTheFirstCommandEndsTheTakeBackQuietly) {
    auto old = connect(sim);
    writeFile(harness.file("hold"), "");
    model->takeBack().takeBackSimulatorInput(sim.id);
    ASSERT_TRUE(harness.runUntil([&] { return std::filesystem::exists(harness.file("held")); }));
    model->selection().disconnectSelected();
    ASSERT_TRUE(harness.runUntil([&] { return !model->sessions().live().contains(sim.id); }));
    writeFile(harness.file("release"), "");
    harness.settle();
    EXPECT_EQ(harness.calls("xcrun", clearFlag), 1);
    EXPECT_EQ(harness.calls("xcrun", restart), 0);
    EXPECT_EQ(model->shown().notice.get(), std::nullopt);
    EXPECT_EQ(old->stops, 1) << "the teardown waited for the take-back and then ran";
    EXPECT_FALSE(model->sessions().live().contains(sim.id));
}

TEST_F(SessionTakeBack, CheckAgainAsksTheLiveBackendAndAnswersOfEndedSessionsAreIgnored) {
    auto backend = connect(sim);
    model->takeBack().recheckSimulatorInput(std::nullopt);
    model->takeBack().recheckSimulatorInput(std::string("android:R5")); // no session
    EXPECT_EQ(backend->routeChecks, 1);

    backend->onInputTakenOver(true);
    EXPECT_TRUE(model->takeBack().simulatorInputTakenOver());
    backend->onInputTakenOver(false);
    EXPECT_FALSE(model->takeBack().simulatorInputTakenOver());
    model->takeBack().noteInputTakeover(true, "sim:other");
    EXPECT_TRUE(model->takeBack().inputTakeovers.get().empty());
}

} // namespace
} // namespace obrisk
