#include "App/Model/ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// What the app's terminate handler does: wait for the person's Disconnect All, then the quit pass.
boost::asio::awaitable<void> quitSequence(DevicesModel* model) {
    co_await model->teardown().waitForDisconnectAll();
    co_await model->teardown().disconnectAll();
}

struct SessionTeardownTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;
    std::shared_ptr<DisconnectAllCore> core = std::make_shared<DisconnectAllCore>();

    void SetUp() override { model = &harness.make(); }

    std::shared_ptr<FakeAndroidBackend> connect(const DeviceTarget& target) {
        return harness.connect(target);
    }

    bool held(const DeviceTarget& target) {
        auto resource = DeviceOwnership::resource(ControlPlatform::android, target.deviceID);
        try {
            harness.store.release(harness.store.claim(resource, "probe"));
            return false;
        } catch (const DeviceOwnershipFailure&) {
            return true;
        }
    }
};

TEST_F(SessionTeardownTest, OnlyAConfirmedCleanUpLetsTheDeviceGo) {
    struct Case {
        const char* name;
        DeviceKind kind;
        std::function<void(ModelHarness&, FakeAndroidBackend&)> script;
        std::optional<std::string> retainedWith;
    };
    const Case cases[] = {
        {"clean", DeviceKind::androidPhone, [](ModelHarness&, FakeAndroidBackend&) {}, std::nullopt},
        {"stop fails", DeviceKind::androidPhone,
         [](ModelHarness&, FakeAndroidBackend& b) {
             b.stopFailure = cleanupUnconfirmed("The agent kept running.");
         },
         "The agent kept running."},
        {"install cut off", DeviceKind::androidPhone,
         [](ModelHarness& h, FakeAndroidBackend&) { h.apps->work.answer = false; },
         "Work on the device was cut off before it finished."},
        {"network left behind", DeviceKind::androidPhone,
         [](ModelHarness& h, FakeAndroidBackend&) { h.network->work.answer = false; },
         "Work on the device was cut off before it finished."},
        {"conditions stay", DeviceKind::androidPhone,
         [](ModelHarness& h, FakeAndroidBackend&) { h.conditions->work.answer = false; },
         "Test conditions set on the device couldn't be put back."},
        {"emulator gone, conditions with it", DeviceKind::emulator,
         [](ModelHarness& h, FakeAndroidBackend& b) {
             h.conditions->work.answer = false;
             b.gone = true;
         },
         std::nullopt},
        {"phone gone does not count", DeviceKind::androidPhone,
         [](ModelHarness& h, FakeAndroidBackend& b) {
             h.conditions->work.answer = false;
             b.gone = true;
         },
         "Test conditions set on the device couldn't be put back."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness harness;
        DevicesModel& model = harness.make();
        DeviceTarget target =
            c.kind == DeviceKind::emulator ? emulatorRow("Pixel", "emulator-5554") : phoneRow("R5");
        model.inventory().setTargets({target});
        auto backend = harness.prepare<FakeAndroidBackend>(target.deviceID);
        model.selection().select(target);
        ASSERT_TRUE(harness.runUntil([&] { return model.sessions().live().contains(target.id); }));
        c.script(harness, *backend);
        harness.run(model.teardown().disconnect(target.id));
        EXPECT_EQ(backend->prepares, 1);
        EXPECT_EQ(backend->stops, 1);
        EXPECT_FALSE(model.sessions().live().contains(target.id));
        EXPECT_FALSE(model.sessions().liveIDs.get().contains(target.id));
        EXPECT_EQ(model.teardown().retained().contains(target.id), c.retainedWith.has_value());
        auto resource = DeviceOwnership::resource(ControlPlatform::android, target.deviceID);
        if (c.retainedWith) {
            EXPECT_THROW(harness.store.claim(resource, "probe"), DeviceOwnershipFailure);
            EXPECT_TRUE(harness.loggedLine(target.id + " cleanup unconfirmed: " + *c.retainedWith));
            EXPECT_EQ(model.shown().leaseNotice()->text,
                      "Obrisk is holding this device until it confirms the last session closed. " +
                          *c.retainedWith);
        } else {
            EXPECT_NO_THROW(harness.store.claim(resource, "probe"));
            EXPECT_TRUE(
                harness.loggedLine(target.id + " released: Teardown confirmed and device lease released"));
        }
    }
}

TEST_F(SessionTeardownTest, ASecondDisconnectWaitsForTheRunningTeardown) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    auto backend = connect(phone);
    backend->holdStop = true;
    MainTask first = MainTask::start(
        harness.main.executor(), [&](std::stop_token) { return model->teardown().disconnect("android:R5"); },
        "first");
    MainTask second = MainTask::start(
        harness.main.executor(), [&](std::stop_token) { return model->teardown().disconnect("android:R5"); },
        "second");
    ASSERT_TRUE(harness.runUntil([&] { return backend->stops == 1; }));
    harness.settleHeld();
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());
    backend->stopGate.settle();
    ASSERT_TRUE(harness.runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(backend->stops, 1);
    // Nothing live, nothing retained: a further disconnect only releases the window.
    harness.run(model->teardown().disconnect("android:R5"));
    EXPECT_EQ(backend->stops, 1);
}

TEST_F(SessionTeardownTest, DisconnectAllSparesAgentHeldDevicesAndRetriesKeptTeardowns) {
    DeviceTarget a = phoneRow("A");
    DeviceTarget b = phoneRow("B");
    DeviceTarget agentHeld = phoneRow("C");
    model->inventory().setTargets({a, b, agentHeld});
    model->teardown().setControlCore(core);
    auto first = connect(a);
    first->stopFailure = cleanupUnconfirmed("The agent kept running.");
    harness.run(model->teardown().disconnect("android:A"));
    ASSERT_TRUE(model->teardown().retained().contains("android:A"));
    first->stopFailure = nullptr;
    connect(b);
    connect(agentHeld);
    core->retained = std::vector<std::string>{"android:C"};

    harness.run(model->teardown().disconnectAllForUser());
    EXPECT_EQ(core->begun, 1);
    EXPECT_EQ(core->finished, 1);
    EXPECT_FALSE(model->teardown().isDisconnectingAll.get());
    EXPECT_FALSE(model->teardown().retained().contains("android:A")) << "the kept teardown was retried";
    EXPECT_FALSE(held(a));
    EXPECT_FALSE(model->sessions().live().contains("android:B"));
    EXPECT_TRUE(model->sessions().live().contains("android:C"));
    EXPECT_EQ(model->teardown().retainedAgentDevices.get(), std::set<std::string>{"android:C"});
    EXPECT_EQ(model->shown().notice.get(),
              "Cleanup could not be confirmed for: android:C. Their leases were kept. Use "
              "Disconnect All to retry.");

    // A core already disconnecting all ends the pass at once, and leaves the other pass's drain on.
    core->retained = std::nullopt;
    model->shown().setNotice(std::nullopt);
    harness.run(model->teardown().disconnectAllForUser());
    EXPECT_TRUE(model->sessions().live().contains("android:C"));
    EXPECT_EQ(core->begun, 2);
    EXPECT_EQ(core->finished, 1) << "another pass's drain was ended";
    EXPECT_FALSE(model->teardown().isDisconnectingAll.get());
    EXPECT_EQ(model->shown().notice.get(), std::nullopt);
}

// A session ended by anything but the stage's own Disconnect (Disconnect All, a pair's stop, an
// agent letting go) takes the stage out of live: no badge over a picture nothing drives any more.
TEST_F(SessionTeardownTest, ReleasingTheShownSessionTakesTheStageOutOfLive) {
    DeviceTarget shown = phoneRow("A");
    DeviceTarget other = phoneRow("B");
    model->inventory().setTargets({shown, other});
    connect(other);
    connect(shown);
    ASSERT_EQ(model->shown().selectedID.get(), shown.id);
    ASSERT_TRUE(model->shown().phase.get().is(ConnectionPhase::Kind::live));

    harness.run(model->teardown().disconnect(other.id));
    EXPECT_TRUE(model->shown().phase.get().is(ConnectionPhase::Kind::live)) << "another device's end";

    harness.run(model->teardown().disconnectAllForUser());
    EXPECT_TRUE(model->shown().phase.get().is(ConnectionPhase::Kind::idle));
    EXPECT_EQ(model->shown().currentSurface(), nullptr);
    EXPECT_EQ(model->shown().selectedID.get(), shown.id) << "the choice stays for the next connect";
}

TEST_F(SessionTeardownTest, QuittingWaitsForADisconnectAllThenGivesFleetWorkFiveSeconds) {
    DeviceTarget a = phoneRow("A");
    DeviceTarget spared = phoneRow("S");
    model->inventory().setTargets({a, spared});
    model->teardown().setControlCore(core);
    auto first = connect(a);
    connect(spared);
    OneShot<> neverEnds;
    harness.fleet->inFlight["boot"] = neverEnds;

    first->holdStop = true;
    core->retained = std::vector<std::string>{"android:S"};
    MainTask pass = MainTask::start(
        harness.main.executor(), [&](std::stop_token) { return model->teardown().disconnectAllForUser(); },
        "pass");
    ASSERT_TRUE(harness.runUntil([&] { return first->stops == 1; }));
    ASSERT_TRUE(model->teardown().isDisconnectingAll.get());
    MainTask quit = MainTask::start(
        harness.main.executor(), [&](std::stop_token) { return quitSequence(model); }, "quit");
    harness.settleHeld();
    EXPECT_FALSE(model->teardown().isTerminating.get()) << "the quit waits for the person's pass";
    first->stopGate.settle();
    ASSERT_TRUE(harness.runUntil([&] { return model->teardown().isTerminating.get(); }));
    harness.settle();
    EXPECT_FALSE(quit.isFinished()) << "fleet work gets its grace";
    harness.advance(4999ms);
    EXPECT_FALSE(quit.isFinished());
    harness.advance(1ms);
    ASSERT_TRUE(harness.runUntil([&] { return quit.isFinished(); }));
    EXPECT_TRUE(model->sessions().live().contains("android:S"))
        << "the agent keeps its retained device on quit";
    EXPECT_TRUE(harness.store.keptClaims().empty());
    model->selection().select(a);
    EXPECT_FALSE(model->sessions().connectingTask("android:A")) << "nothing is selected once quitting began";
}

// The quit pass tears down what is live but leaves a retained teardown alone: its reservation
// stays held, even where a retry would now succeed. The quit's own teardowns follow the quit, which
// cuts their waits on the device's helper short.
TEST_F(SessionTeardownTest, QuittingKeepsRetainedTeardownsAsTheyAre) {
    DeviceTarget kept = phoneRow("K");
    DeviceTarget live = phoneRow("L");
    model->inventory().setTargets({kept, live});
    auto first = connect(kept);
    first->stopFailure = cleanupUnconfirmed("The agent kept running.");
    harness.run(model->teardown().disconnect(kept.id));
    ASSERT_TRUE(model->teardown().retained().contains(kept.id));
    EXPECT_FALSE(first->quitting.stop_requested()) << "a teardown before the quit";
    first->stopFailure = nullptr;
    auto second = connect(live);

    harness.run(model->teardown().disconnectAll());
    EXPECT_EQ(first->stops, 1) << "no second try on the way out";
    EXPECT_TRUE(model->teardown().retained().contains(kept.id));
    EXPECT_TRUE(held(kept));
    EXPECT_EQ(second->stops, 1);
    EXPECT_FALSE(held(live));
    EXPECT_TRUE(second->quitting.stop_requested());
}

TEST(SessionTeardownQuit, NoLeaseNoticeTimerOutlivesTheQuit) {
    // An app quits right after the quit pass and frees the model: a timer still waiting then takes
    // its last step on a model that is gone.
    for (bool beforeQuit : {true, false}) {
        SCOPED_TRACE(beforeQuit ? "notice shown before the quit" : "notice from the quit's own teardown");
        ModelHarness harness;
        DevicesModel& model = harness.make();
        DeviceTarget a = phoneRow("A");
        model.inventory().setTargets({a});
        auto backend = harness.connect(a);
        backend->stopFailure = cleanupUnconfirmed("The agent kept running.");
        if (beforeQuit) {
            harness.run(model.teardown().disconnect(a.id));
            ASSERT_TRUE(model.shown().leaseNotice());
        }
        harness.run(model.teardown().disconnectAll());
        EXPECT_TRUE(model.shown().leaseNotice()) << "the notice itself stays while the app is still up";
        EXPECT_EQ(harness.clock.sleeperCount(), 0u) << "the notice's timer ended with the quit";
        harness.model.reset();
        harness.settle();
    }
}

} // namespace
} // namespace obrisk
