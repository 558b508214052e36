#include "App/Shared/ClaimerProcess.h"

#include "App/Model/ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

struct SessionConnectTest : ::testing::Test {
    ModelHarness harness;
    DevicesModel* model = nullptr;

    void SetUp() override { model = &harness.make(); }

    // Selects the target and lets its connect run to its end.
    void connect(const DeviceTarget& target) {
        model->selection().select(target);
        ASSERT_TRUE(harness.runUntil([&] { return !model->sessions().connectingTask(target.id); }));
        harness.settle();
    }

    std::string resourceOf(const DeviceTarget& target) const {
        return DeviceOwnership::resource(target.kind == DeviceKind::simulator ||
                                                 target.kind == DeviceKind::iPhone
                                             ? ControlPlatform::iOS
                                             : ControlPlatform::android,
                                         target.deviceID);
    }

    std::unique_ptr<testing::ClaimerProcess> claimElsewhere(const std::string& resource,
                                                            const std::string& label) {
        auto claimer = std::make_unique<testing::ClaimerProcess>(std::vector<std::string>{
            (harness.storeFolder.path() / "claims.sqlite").string(), "claim", resource, label});
        claimer->go();
        EXPECT_EQ(claimer->line().substr(0, 8), "claimed ");
        return claimer;
    }
};

TEST_F(SessionConnectTest, SelectRefusesWhatCannotBeConnected) {
    DeviceTarget tv = simulatorRow("TV", "Apple TV", DeviceAvailability::ready(), AppleDeviceFamily::appleTV);
    DeviceTarget locked = phoneRow("R5", DeviceAvailability::blocked("Allow USB debugging\nTap Allow."));
    DeviceTarget booting = simulatorRow("B", "iPhone 16");
    model->inventory().setTargets({tv, locked, booting});

    model->selection().select(locked);
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::failed("Allow USB debugging\nTap Allow."));
    model->selection().select(tv);
    EXPECT_EQ(model->shown().phase.get(),
              ConnectionPhase::unsupported(std::string(DeviceTargetMessages::television)));

    harness.fleet->busy.set({{"sim:B", "booting"}});
    model->selection().select(booting);
    EXPECT_EQ(model->shown().notice.get(), "iPhone 16 is booting.");
    EXPECT_EQ(model->shown().selectedID.get(), "sim:TV");
    EXPECT_FALSE(model->sessions().connectingTask("sim:B"));
    // An emulator is named as its row names it.
    harness.fleet->busy.set({{"avd:Pixel_Test", "shutting down"}});
    model->selection().select(emulatorRow("Pixel_Test", "emulator-5554"));
    EXPECT_EQ(model->shown().notice.get(), "Pixel Test is shutting down.");

    harness.fleet->busy.set({});
    model->inventory().setDeveloperMode(false);
    auto before = harness.logged().size();
    model->selection().select(booting);
    EXPECT_EQ(harness.logged().size(), before)
        << "nothing is logged for a virtual device without developer mode";
    EXPECT_FALSE(model->sessions().connectingTask("sim:B"));
    harness.settle();
}

TEST_F(SessionConnectTest, AConnectedDeviceIsLiveOnTheStageUnderItsReservation) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    auto backend = harness.prepare<FakeAndroidBackend>("R5");
    connect(phone);
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::live());
    EXPECT_EQ(model->sessions().liveIDs.get(), std::set<std::string>{"android:R5"});
    EXPECT_EQ(model->shown().currentSurface(), backend->surfaceValue);
    EXPECT_EQ(model->sessions().recency(), std::vector<std::string>{"android:R5"});
    EXPECT_EQ(harness.settings.string(SessionsModel::lastSelectedKey), "android:R5");
    EXPECT_EQ(backend->focuses, 1);
    EXPECT_TRUE(harness.loggedLine("Pixel R5 connecting: Waiting for device ownership and a fresh frame"));
    EXPECT_TRUE(harness.loggedLine("android:R5 live: Session surface presented"));
    EXPECT_EQ(model->sessions().live().at("android:R5").lease.resource, resourceOf(phone));
    EXPECT_EQ(model->sessions().live().at("android:R5").platform, ManagedPlatform::android("R5"));
    EXPECT_THROW(harness.store.claim(resourceOf(phone), "someone"), DeviceOwnershipFailure);

    // Selecting it again shows the session and starts nothing.
    model->selection().select(phone);
    EXPECT_FALSE(model->sessions().connectingTask("android:R5"));
    EXPECT_EQ(backend->starts, 1);
}

TEST_F(SessionConnectTest, ReservationConflictsAreToldByWhoHoldsTheDevice) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    // Held by this very process.
    auto own = harness.store.claim(resourceOf(phone), "Obrisk Devices (agent)");
    connect(phone);
    EXPECT_EQ(model->shown().phase.get(),
              ConnectionPhase::failed(std::string(SessionsModel::lastSessionMessage)));
    EXPECT_FALSE(model->sessions().connectFailures().at("android:R5").retryable);
    EXPECT_EQ(model->shown().staleClaim.get(), std::nullopt);
    harness.store.release(own);

    // Held by another process that runs.
    auto running = claimElsewhere(resourceOf(phone), "Studio");
    connect(phone);
    EXPECT_EQ(model->shown().phase.get().text, "Device is in use\nStudio (process " +
                                                   std::to_string(running->pid()) +
                                                   ") has it open. Quit it, then Try Again.");
    EXPECT_FALSE(model->sessions().connectFailures().at("android:R5").retryable);
    EXPECT_EQ(model->shown().staleClaim.get(), std::nullopt);

    // Held by a process that has stopped: the stage offers recovery.
    pid_t gone = running->pid();
    running->kill();
    connect(phone);
    EXPECT_EQ(model->shown().phase.get().text,
              "Last session didn't close\nStudio quit while it had this device open.");
    ASSERT_TRUE(model->shown().staleClaim.get());
    EXPECT_EQ(model->shown().staleClaim.get()->pid, gone);
    EXPECT_EQ(model->shown().staleClaim.get()->owner, "Studio");
    EXPECT_EQ(model->shown().staleClaim.get()->target.id, "android:R5");
}

TEST_F(SessionConnectTest, AStoppedEmulatorStartsOnTheFirstFreeSerialThatCanBeClaimed) {
    DeviceTarget avd = emulatorRow("Pixel_9", "Pixel_9", DeviceAvailability::stopped());
    model->inventory().setTargets({avd});
    auto busy =
        harness.store.claim(DeviceOwnership::resource(ControlPlatform::android, "emulator-5554"), "Other");
    connect(avd);
    EXPECT_EQ(harness.emulators->started,
              (std::vector<std::pair<std::string, std::string>>{{"Pixel_9", "emulator-5556"}}));
    ASSERT_TRUE(model->sessions().live().contains("avd:Pixel_9"));
    EXPECT_EQ(model->sessions().live().at("avd:Pixel_9").platform, ManagedPlatform::android("emulator-5556"));
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::live());
    // The AVD's own claim was let go once the emulator started.
    EXPECT_NO_THROW(harness.store.release(
        harness.store.claim(DeviceOwnership::resource(ControlPlatform::android, "Pixel_9"), "check")));

    DeviceTarget other = emulatorRow("Tablet", "Tablet", DeviceAvailability::stopped());
    model->inventory().setTargets({avd, other});
    harness.emulators->free = {};
    connect(other);
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::failed("Too many emulators are running."));
    EXPECT_FALSE(model->sessions().connectFailures().contains("avd:Tablet"));
}

TEST_F(SessionConnectTest, AFailedStartReleasesTheDeviceUnlessItsCleanUpIsUnconfirmed) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    harness.prepare<FakeAndroidBackend>("R5")->startFailure = unavailable("The agent did not answer.");
    connect(phone);
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::failed("The agent did not answer."));
    EXPECT_TRUE(model->sessions().connectFailures().at("android:R5").retryable);
    EXPECT_NO_THROW(harness.store.release(harness.store.claim(resourceOf(phone), "check")));

    auto stuck = harness.prepare<FakeAndroidBackend>("R5");
    stuck->startFailure = cleanupUnconfirmed("The agent kept running.");
    connect(phone);
    EXPECT_FALSE(model->sessions().connectFailures().at("android:R5").retryable);
    EXPECT_TRUE(model->teardown().retained().contains("android:R5"));
    EXPECT_EQ(model->shown().leaseNotice()->id, "android:R5");
    EXPECT_THROW(harness.store.claim(resourceOf(phone), "check"), DeviceOwnershipFailure)
        << "the lease is kept";

    // The next connect retries the kept teardown first; once it is confirmed the device connects.
    connect(phone);
    EXPECT_EQ(stuck->stops, 1);
    EXPECT_FALSE(model->teardown().retained().contains("android:R5"));
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::live());
}

TEST_F(SessionConnectTest, AColdStartThatCannotBeStoppedKeepsItsClaimsUntilTheSerialIsFree) {
    DeviceTarget avd = emulatorRow("Pixel_9", "Pixel_9", DeviceAvailability::stopped());
    model->inventory().setTargets({avd});
    harness.emulators->startFailure = cleanupUnconfirmed("The emulator that was starting didn't stop.");
    connect(avd);
    EXPECT_EQ(model->shown().phase.get(),
              ConnectionPhase::failed("The emulator that was starting didn't stop."));
    auto serial = DeviceOwnership::resource(ControlPlatform::android, "emulator-5554");
    auto avdResource = DeviceOwnership::resource(ControlPlatform::android, "Pixel_9");
    EXPECT_THROW(harness.store.claim(serial, "check"), DeviceOwnershipFailure);
    EXPECT_THROW(harness.store.claim(avdResource, "check"), DeviceOwnershipFailure);

    harness.emulators->free = {"emulator-5556"}; // the serial is still taken
    harness.run(model->teardown().disconnectAllForUser());
    EXPECT_THROW(harness.store.claim(serial, "check"), DeviceOwnershipFailure);
    harness.emulators->free = {"emulator-5554", "emulator-5556"};
    harness.run(model->teardown().disconnectAllForUser());
    EXPECT_NO_THROW(harness.store.claim(serial, "check"));
    EXPECT_NO_THROW(harness.store.claim(avdResource, "check"));
}

// The control core holds a session's controller past the model (a call left behind at the quit),
// and the store keeps a claim past it: what the connector set on either then lands nowhere, and
// the kept claim still goes once its serial is free.
TEST_F(SessionConnectTest, WhatOutlivesTheModelReachesNothingOfIt) {
    DeviceTarget phone = phoneRow("R5");
    DeviceTarget sim = simulatorRow("A", "iPhone 16");
    DeviceTarget avd = emulatorRow("Pixel_9", "Pixel_9", DeviceAvailability::stopped());
    model->inventory().setTargets({phone, sim, avd});
    auto android = harness.prepare<FakeAndroidBackend>("R5");
    auto simulator = harness.prepare<FakeSimulatorBackend>("A");
    connect(phone);
    connect(sim);
    harness.emulators->startFailure = cleanupUnconfirmed("The emulator that was starting didn't stop.");
    connect(avd);
    ASSERT_EQ(model->sessions().liveIDs.get(), (std::set<std::string>{"android:R5", "sim:A"}));
    ASSERT_EQ(harness.store.keptClaims().reservations().size(), 2u) << "the serial's and the AVD's";

    harness.model.reset();
    model = nullptr;
    android->end("The phone went to sleep.");
    android->AndroidConnectionReporting::onNotice("Unplugged");
    android->onPhase("forwarding");
    android->onLink(LinkState{"USB", 8000000, "balanced"});
    simulator->end("The simulator quit.");
    simulator->onNotice("The shake didn't reach the simulator.");
    simulator->onInputTakenOver(true);
    EXPECT_FALSE(harness.loggedLine("Pixel R5 connection: forwarding"));

    harness.emulators->free = {"emulator-5554"};
    EXPECT_TRUE(harness.run(harness.store.keptClaims().releaseSettled()).empty());
    EXPECT_NO_THROW(
        harness.store.claim(DeviceOwnership::resource(ControlPlatform::android, "emulator-5554"), "check"));
}

TEST_F(SessionConnectTest, AnEndDuringTheStartEndsTheSessionRightAfterItIsRegistered) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    harness.prepare<FakeAndroidBackend>("R5")->endDuringStart = "The phone went to sleep.";
    connect(phone);
    EXPECT_FALSE(model->sessions().live().contains("android:R5"));
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::lost("The phone went to sleep."));
    EXPECT_EQ(model->sessions().awaitingReturn(), "android:R5");
    EXPECT_TRUE(harness.loggedLine("android:R5 ended: The phone went to sleep."));
}

TEST_F(SessionConnectTest, ADisconnectDuringTheStartAbandonsTheSessionOnceItStarted) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    auto backend = harness.prepare<FakeAndroidBackend>("R5");
    backend->holdStart = true;
    model->selection().select(phone);
    ASSERT_TRUE(harness.runUntil([&] { return backend->starts == 1; }));
    model->selection().disconnectSelected();
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::idle());
    EXPECT_EQ(model->shown().selectedID.get(), "android:R5");
    backend->startGate.settle();
    ASSERT_TRUE(harness.runUntil([&] { return !model->sessions().connectingTask("android:R5"); }));
    harness.settle();
    EXPECT_EQ(backend->stops, 1);
    EXPECT_FALSE(model->sessions().live().contains("android:R5"));
    EXPECT_NO_THROW(harness.store.claim(resourceOf(phone), "check"));
}

TEST_F(SessionConnectTest, ADisconnectWhileTheStartWaitsGivesTheStartUpQuietly) {
    DeviceTarget sim = simulatorRow("A", "iPhone 16");
    model->inventory().setTargets({sim});
    auto backend = harness.prepare<FakeSimulatorBackend>("A");
    backend->holdStart = true;
    backend->cancelable = true;
    model->selection().select(sim);
    ASSERT_TRUE(harness.runUntil([&] { return backend->starts == 1; }));
    model->selection().disconnectSelected();
    ASSERT_TRUE(harness.runUntil([&] { return !model->sessions().connectingTask("sim:A"); }));
    harness.settle();
    EXPECT_EQ(backend->cancels, 1);
    EXPECT_EQ(backend->stops, 1);
    EXPECT_EQ(model->shown().phase.get(), ConnectionPhase::idle()) << "a start given up is no failure";
    EXPECT_FALSE(model->sessions().connectFailures().contains("sim:A"));
    EXPECT_FALSE(model->sessions().live().contains("sim:A"));
    EXPECT_NO_THROW(harness.store.claim(resourceOf(sim), "check"));
}

TEST_F(SessionConnectTest, ASecondSelectWhileConnectingStartsNoSecondConnect) {
    DeviceTarget phone = phoneRow("R5");
    model->inventory().setTargets({phone});
    auto backend = harness.prepare<FakeAndroidBackend>("R5");
    backend->holdStart = true;
    model->selection().select(phone);
    ASSERT_TRUE(harness.runUntil([&] { return backend->starts == 1; }));
    MainTask first = model->sessions().connectingTask("android:R5");
    model->selection().select(phone);
    EXPECT_EQ(model->sessions().connectingTask("android:R5"), first);
    backend->startGate.settle();
    ASSERT_TRUE(harness.runUntil([&] { return model->shown().phase.get() == ConnectionPhase::live(); }));
    EXPECT_EQ(harness.made.size(), 1u);
}

TEST_F(SessionConnectTest, TheFactoryMakesEachKindsBackendAndWiresItsCallbacks) {
    DeviceTarget watch = simulatorRow("W", "Watch", DeviceAvailability::ready(), AppleDeviceFamily::watch);
    DeviceTarget phone = phoneRow("R5");
    DeviceTarget avd = emulatorRow("Pixel", "emulator-5554");
    DeviceTarget viewOnly = iPhoneRow("U1");
    viewOnly.deviceDeveloperMode = false;
    DeviceTarget bridged = iPhoneRow("U2");
    model->inventory().setTargets({watch, phone, avd, viewOnly, bridged});
    model->shown().setSelectedID("sim:W");

    auto simulator =
        std::dynamic_pointer_cast<FakeSimulatorBackend>(harness.run(model->connector().makeBackend(watch)));
    ASSERT_TRUE(simulator);
    simulator->onNotice("The shake didn't reach the simulator.");
    EXPECT_EQ(model->shown().notice.get(), "The shake didn't reach the simulator.");

    auto agent =
        std::dynamic_pointer_cast<FakeAndroidBackend>(harness.run(model->connector().makeBackend(phone)));
    ASSERT_TRUE(agent);
    agent->AndroidConnectionReporting::onNotice("Unplugged");
    EXPECT_EQ(model->shown().notice.get(), "The shake didn't reach the simulator.")
        << "not the selected device";
    agent->onPhase("forwarding");
    EXPECT_TRUE(harness.loggedLine("Pixel R5 connection: forwarding"));
    agent->onLink(LinkState{"USB", 8000000, "balanced"});
    EXPECT_EQ(model->sessions().links.get().at("android:R5").bitrate, 8000000);

    auto fallback =
        std::dynamic_pointer_cast<FakeAndroidBackend>(harness.run(model->connector().makeBackend(avd)));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->kind, DeviceKind::emulator) << "the agent serves an emulator without its controller";
    fallback->onLink(LinkState{std::nullopt, 2000000, "smooth"});
    EXPECT_EQ(model->sessions().links.get().at("avd:Pixel").mode, "smooth");
    harness.emulatorControllerAnswers = true;
    auto made = harness.made.size();
    harness.run(model->connector().makeBackend(avd));
    EXPECT_EQ(harness.made.size(), made + 1);
    EXPECT_EQ(harness.made.back().first, "emulator-5554")
        << "the emulator's controller serves it when it answers";

    harness.run(model->connector().makeBackend(viewOnly));
    harness.run(model->connector().makeBackend(bridged));
    EXPECT_EQ(harness.made[harness.made.size() - 2].first, "capture:Ana's iPhone");
    EXPECT_EQ(harness.made.back().first, "U2") << "an undetermined developer mode gets the bridge";

    DeviceTarget duo = iPhoneRow("D");
    duo.appleFamily = AppleDeviceFamily::iPhoneDuo;
    EXPECT_EQ(failureOf([&] { harness.run(model->connector().makeBackend(duo)); }),
              DeviceTargetMessages::duo);
}

} // namespace
} // namespace obrisk
