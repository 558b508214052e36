#include "App/Control/HostFixture.h"

namespace obrisk::testing {
namespace {

using AgentLeases = HostFixture;

TEST_F(AgentLeases, OpenStartsAStoppedSimulatorUnderTheAgentsClaimAndReleaseLetsItGo) {
    auto lease = open("sim:A");
    ASSERT_TRUE(lease);
    EXPECT_FALSE(lease->shared());
    EXPECT_TRUE(lease->controller());
    EXPECT_TRUE(model.live.contains("sim:A"));
    EXPECT_EQ(model.rowsHeld(), std::vector<std::string>{"sim:A: Obrisk Devices (agent)"});
    EXPECT_EQ(model.windowsReleased, std::vector<std::string>{"sim:A"});

    EXPECT_EQ(outcome(lease->release()), "ok");
    EXPECT_FALSE(model.live.contains("sim:A"));
    EXPECT_EQ(model.scripts["sim:A"].stops, 1);
    EXPECT_TRUE(model.rowsHeld().empty());
}

TEST_F(AgentLeases, SecondOpenWaitsForTheFirstStartAndSharesItsSession) {
    model.scripts["sim:A"].startGate.emplace();
    auto first = loop.start(host.open(device("sim:A")));
    auto second = loop.start(host.open(device("sim:A")));
    loop.main.poll();
    EXPECT_FALSE(MainLoop::ready(first));
    EXPECT_FALSE(MainLoop::ready(second));
    model.scripts["sim:A"].startGate->settle();
    auto firstLease = std::dynamic_pointer_cast<AgentLease>(loop.finish(first));
    auto secondLease = std::dynamic_pointer_cast<AgentLease>(loop.finish(second));
    EXPECT_EQ(model.scripts["sim:A"].made, 1);
    EXPECT_FALSE(firstLease->shared());
    EXPECT_TRUE(secondLease->shared());
    EXPECT_EQ(secondLease->reservation(), firstLease->reservation());

    // The shared lease lets nothing go; the session stays with the lease that started it.
    EXPECT_EQ(outcome(secondLease->release()), "ok");
    EXPECT_TRUE(model.live.contains("sim:A"));
    EXPECT_EQ(outcome(firstLease->release()), "ok");
    EXPECT_FALSE(model.live.contains("sim:A"));
}

TEST_F(AgentLeases, PersonsLiveDeviceIsSharedAndStaysWithThePerson) {
    model.goLive("sim:B");
    auto lease = open("sim:B");
    EXPECT_TRUE(lease->shared());
    // Even once the person disconnected it, releasing the shared lease does nothing and succeeds.
    loop.await(model.disconnect("sim:B"));
    EXPECT_EQ(outcome(lease->release()), "ok");
    EXPECT_EQ(model.scripts["sim:B"].made, 0);

    // A lease this open started, on a device the person now shows, leaves the session live and
    // asks the store nothing.
    auto started = open("sim:A");
    model.shown.insert("sim:A");
    ::unlink(model.store.path().c_str()); // a probe would now read "held"
    EXPECT_EQ(outcome(started->release()), "ok");
    EXPECT_TRUE(model.live.contains("sim:A"));
}

TEST_F(AgentLeases, OpenRefusals) {
    model.retained["sim:B"] = AgentLiveSession{};
    model.scripts["iphone:C"].controllable = false;
    struct Case {
        std::string id;
        std::string expected;
    } cases[] = {
        {"sim:B", "busy: Cleanup is still pending for Name of sim:B. Use Disconnect All to retry."},
        {"avd:Pixel_8", "unavailable: Name of avd:Pixel_8 is stopped. Call device_boot first."},
        {"sim:gone", "notFound: Gone sim:gone is no longer here."},
        {"iphone:C", "unsupported: Apple devices have no agent control in this build."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(host.open(device(c.id))), c.expected);
    }
    // The view-only iPhone this open started is taken down again, and its claim goes with it.
    EXPECT_FALSE(model.live.contains("iphone:C"));
    EXPECT_TRUE(model.rowsHeld().empty());

    model.terminating = true;
    EXPECT_EQ(outcome(host.open(device("sim:A"))), "unavailable: Obrisk Devices is quitting.");
}

TEST_F(AgentLeases, RetainedCleanupIsReportedAfterWaitingForARunningTeardown) {
    model.goLive("sim:B");
    model.scripts["sim:B"].stopGate.emplace();
    model.scripts["sim:B"].stopFailure =
        std::make_exception_ptr(TestBackendFailure(AgentModel::FailureKind::cleanupUnconfirmed, "stuck"));
    auto teardown = loop.start(model.disconnect("sim:B"));
    loop.main.poll();
    auto opening = loop.start(host.open(device("sim:B")));
    loop.main.poll();
    EXPECT_FALSE(MainLoop::ready(opening)) << "waits for the teardown under way";
    model.scripts["sim:B"].stopGate->settle();
    EXPECT_EQ(outcome(opening),
              "busy: Cleanup is still pending for Name of sim:B. Use Disconnect All to retry.");
    loop.finish(teardown);
}

// An agent letting go of a device whose teardown was kept retries it; while the app quits it leaves
// that to the quit pass, which has given it its try, and reports the clean-up unconfirmed.
TEST_F(AgentLeases, LettingGoRetriesAKeptTeardownUnlessTheAppQuits) {
    for (bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "the app quits" : "the app goes on");
        auto lease = open("sim:A");
        ASSERT_TRUE(lease);
        model.scripts["sim:A"].stops = 0;
        model.scripts["sim:A"].stopFailure =
            std::make_exception_ptr(TestBackendFailure(AgentModel::FailureKind::cleanupUnconfirmed, "stuck"));
        loop.await(model.disconnect("sim:A"));
        ASSERT_TRUE(model.retained.contains("sim:A"));
        model.scripts["sim:A"].stopFailure = nullptr;
        model.terminating = quitting;

        const std::string released = outcome(lease->release());
        EXPECT_EQ(model.scripts["sim:A"].stops, quitting ? 1 : 2);
        EXPECT_EQ(model.retained.contains("sim:A"), quitting);
        EXPECT_EQ(released, quitting ? "other: The device's teardown couldn't be confirmed." : "ok");
        model.terminating = false;
        loop.await(model.disconnect("sim:A"));
    }
}

TEST_F(AgentLeases, EndDuringStartFailsTheOpenAndTakesTheSessionDown) {
    model.scripts["sim:A"].endDuringStart = "The simulator quit.";
    EXPECT_EQ(outcome(host.open(device("sim:A"))), "unavailable: The simulator quit.");
    settle();
    EXPECT_EQ(model.ended, std::vector<std::string>{"sim:A: The simulator quit."});
    EXPECT_FALSE(model.live.contains("sim:A"));
    EXPECT_TRUE(model.rowsHeld().empty());
}

TEST_F(AgentLeases, FailedStartsReleaseTheirClaimUnlessCleanupIsUnconfirmed) {
    model.scripts["sim:A"].startFailure = std::make_exception_ptr(std::runtime_error("The link broke."));
    EXPECT_EQ(outcome(host.open(device("sim:A"))), "failed: The link broke.");
    EXPECT_TRUE(model.rowsHeld().empty());

    model.scripts["sim:A"].startFailure = std::make_exception_ptr(
        TestBackendFailure(AgentModel::FailureKind::cleanupUnconfirmed, "Half started."));
    EXPECT_EQ(outcome(host.open(device("sim:A"))), "failed: Half started.");
    EXPECT_EQ(model.rowsHeld(), std::vector<std::string>{"sim:A: Obrisk Devices (agent)"});
    EXPECT_TRUE(model.retained.contains("sim:A"));
    EXPECT_EQ(model.notices, std::vector<std::string>{"sim:A: Half started."});

    // Another process holds the device: the model's own wording, as busy.
    model.store.claim(DeviceOwnership::resource(ControlPlatform::iOS, "bbbb"), "Other Workbench");
    model.setState("sim:B", ControlDeviceState::stopped);
    EXPECT_EQ(outcome(host.open(device("sim:B"))), "busy: Device is in use\nOther Workbench (process " +
                                                       std::to_string(::getpid()) +
                                                       ") has it open. Quit it, then Try Again.");
}

TEST_F(AgentLeases, DisconnectAllCancelsAStartAndTheBackendIsStoppedOrKept) {
    struct Case {
        std::exception_ptr stopFailure;
        std::vector<std::string> held;
        bool retained;
    } cases[] = {
        {nullptr, {}, false},
        {std::make_exception_ptr(std::runtime_error("The stream would not stop.")),
         {"sim:A: Obrisk Devices (agent)"},
         true},
    };
    for (const Case& c : cases) {
        BackendScript& script = model.scripts["sim:A"];
        script.startGate.emplace();
        script.stopFailure = c.stopFailure;
        auto opening = loop.start(host.open(device("sim:A")));
        loop.main.poll();
        auto cancel = loop.start(model.cancelStarts());
        script.startGate->settle();
        loop.finish(cancel);
        EXPECT_EQ(outcome(opening), "cancelled");
        EXPECT_EQ(script.stops, 1);
        EXPECT_FALSE(model.live.contains("sim:A"));
        EXPECT_EQ(model.rowsHeld(), c.held);
        EXPECT_EQ(model.retained.contains("sim:A"), c.retained);
        script = BackendScript{};
    }
    EXPECT_EQ(model.notices, std::vector<std::string>{"sim:A: The stream would not stop."});
}

TEST_F(AgentLeases, HangingStopHoldsTheReleaseAndAnUnconfirmedOneKeepsTheLease) {
    auto lease = open("sim:A");
    BackendScript& script = model.scripts["sim:A"];
    script.stopGate.emplace();
    script.stopFailure = std::make_exception_ptr(std::runtime_error("still stopping"));
    auto release = loop.start(lease->release());
    loop.main.poll();
    loop.advance(std::chrono::minutes(5));
    EXPECT_FALSE(MainLoop::ready(release)) << "the release waits for the teardown";
    script.stopGate->settle();
    EXPECT_EQ(outcome(release), "other: The device's teardown couldn't be confirmed.");
    EXPECT_TRUE(model.retained.contains("sim:A"));

    // Disconnect All retries it: this time the stop goes through and a second release confirms.
    script.stopFailure = nullptr;
    script.stopGate.reset();
    EXPECT_EQ(outcome(lease->release()), "ok");
    EXPECT_FALSE(model.retained.contains("sim:A"));
    EXPECT_TRUE(model.rowsHeld().empty());
}

TEST_F(AgentLeases, LetGoLeavesAReplacingSessionAloneAndConfirmsTheOldClaim) {
    auto lease = open("sim:A");
    loop.await(model.disconnect("sim:A"));
    model.goLive("sim:A"); // the person connected it again: a new session, a new token
    EXPECT_EQ(outcome(lease->release()), "ok");
    EXPECT_TRUE(model.live.contains("sim:A"));

    // With the store file gone the probe cannot read it, which counts as held.
    auto other = open("sim:B");
    ::unlink(model.store.path().c_str());
    EXPECT_EQ(outcome(other->release()), "other: The device's teardown couldn't be confirmed.");
}

} // namespace
} // namespace obrisk::testing
