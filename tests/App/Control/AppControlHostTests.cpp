#include "App/Control/HostFixture.h"
#include "App/Control/MainWorded.h"

namespace obrisk::testing {
namespace {

using ControlHostTest = HostFixture;

TEST_F(ControlHostTest, InventoryWaitsForTheFirstReadAtMostTenSeconds) {
    std::vector<AgentTarget> rows = model.rows;
    model.rows.clear();
    model.loaded = false;
    auto listing = loop.start(host.devices({}));
    loop.main.poll();
    loop.advance(2s);
    EXPECT_FALSE(MainLoop::ready(listing));
    model.rows = rows;
    loop.advance(100ms);
    EXPECT_EQ(loop.finish(listing).size(), 4u);

    model.rows.clear();
    auto never = loop.start(host.devices({}));
    loop.main.poll();
    for (int i = 0; i < 99; ++i) {
        loop.advance(100ms);
    }
    EXPECT_FALSE(MainLoop::ready(never));
    loop.advance(100ms);
    EXPECT_TRUE(loop.finish(never).empty());
}

// The wait for the first inventory is the call's: the agent going ends it at once, and so does the
// app quitting (which also stops the read waited for), without waiting out its ten seconds.
TEST_F(ControlHostTest, TheFirstInventoryWaitEndsWithItsCallAndWithTheQuit) {
    model.rows.clear();
    model.loaded = false;
    std::stop_source agent;
    auto gone = loop.start(host.devices(CallContext(agent.get_token())));
    loop.main.poll();
    ASSERT_FALSE(MainLoop::ready(gone));
    agent.request_stop();
    EXPECT_EQ(outcome(gone), "cancelled");

    // The model's quit shows at the next check, the app's own stop at once.
    auto terminating = loop.start(host.devices({}));
    loop.main.poll();
    model.terminating = true;
    loop.advance(100ms);
    EXPECT_EQ(outcome(terminating), "unavailable: Obrisk Devices is quitting.");
    model.terminating = false;

    auto quit = loop.start(host.devices({}));
    auto pooled = loop.start(host.poolSnapshot({}));
    loop.main.poll();
    ASSERT_FALSE(MainLoop::ready(quit));
    quitting.request_stop();
    EXPECT_EQ(outcome(quit), "unavailable: Obrisk Devices is quitting.");
    EXPECT_EQ(outcome(pooled), "unavailable: Obrisk Devices is quitting.");
    EXPECT_EQ(outcome(host.devices({})), "unavailable: Obrisk Devices is quitting.")
        << "a call that comes once the app quits is answered at once";
}

// The app's pair as the host reaches it; a start that fails is passed on as a control error.
struct ScriptedPairs final : AgentPairs {
    std::vector<std::vector<ControlDevice>> started;
    std::optional<ControlPairState> running;
    boost::asio::awaitable<std::vector<ControlDevice>> proposal(std::stop_token) override {
        co_return std::vector<ControlDevice>{ControlDevice{.id = "sim:A"}, ControlDevice{.id = "avd:P"}};
    }
    boost::asio::awaitable<ControlPairState> start(std::vector<ControlDevice> consented) override {
        started.push_back(consented);
        if (consented.empty()) {
            throw std::runtime_error("No plan.");
        }
        running = ControlPairState{{consented[0], "lean", {}}, {consented[1], "lean", {}}};
        co_return *running;
    }
    std::optional<ControlPairState> active() const override { return running; }
    boost::asio::awaitable<void> stop() override {
        running.reset();
        co_return;
    }
};

TEST_F(ControlHostTest, PairCallsReachTheAppsPairWhileItLives) {
    auto pairs = std::make_shared<ScriptedPairs>();
    host.setPairs(pairs);
    std::vector<ControlDevice> proposal = loop.await(host.pairProposal({}));
    ControlPairState state = loop.await(host.pairStart(proposal));
    EXPECT_EQ(pairs->started, std::vector<std::vector<ControlDevice>>{proposal})
        << "the consented devices reach the start";
    EXPECT_EQ(loop.await(host.pairActive()), state);
    EXPECT_EQ(outcome(host.pairStart({})), "failed: No plan.");
    EXPECT_EQ(outcome(host.pairStop()), "ok");
    EXPECT_FALSE(loop.await(host.pairActive()));

    pairs.reset();
    EXPECT_EQ(outcome(host.pairStart(proposal)),
              "unsupported: This host cannot start an iOS and Android pair.");
    EXPECT_EQ(outcome(host.pairStop()), "unsupported: This host cannot stop an iOS and Android pair.");
    EXPECT_FALSE(loop.await(host.pairActive()));
}

TEST_F(ControlHostTest, LiveDevicesCarryTheirLinkFacts) {
    model.rows[1].record.link = "Row link";
    model.rows[3].record.link = "USB";
    model.rows[3].record.unsupportedReason = "Obrisk has no Apple TV screen and input adapter.";
    model.linkStates["sim:B"] = AgentLink{"Shared memory", 12'500'000};
    model.linkStates["iphone:C"] = AgentLink{std::nullopt, std::nullopt};
    auto listed = [&] { return loop.await(host.devices({})); };

    auto before = listed();
    EXPECT_EQ(before[1].link, "Row link") << "not live: the row's own link";
    EXPECT_FALSE(before[1].bitrateMbps);

    model.live = {"sim:B", "iphone:C"};
    auto after = listed();
    EXPECT_EQ(after[1].link, "Shared memory");
    EXPECT_EQ(after[1].bitrateMbps, 12.5);
    EXPECT_EQ(after[3].link, "USB");
    EXPECT_FALSE(after[3].bitrateMbps);
    EXPECT_EQ(after[3].unsupportedReason, "Obrisk has no Apple TV screen and input adapter.");
}

TEST_F(ControlHostTest, ShutdownRunsUnderAClaimUntilTheInventoryShowsTheDeviceDown) {
    model.afterRefresh.push_back([this] { model.setState("sim:B", ControlDeviceState::stopped); });
    EXPECT_EQ(outcome(host.shutdown(device("sim:B"))), "ok");
    EXPECT_EQ(model.toolRuns, std::vector<std::string>{"/usr/bin/xcrun simctl shutdown BBBB (60 s)"});
    // The host's own claim, which the agent's nested claim reuses.
    EXPECT_EQ(model.heldDuringTool[0], std::vector<std::string>{"sim:B: Obrisk Devices (shutdown)"});
    EXPECT_TRUE(model.rowsHeld().empty());

    // Already stopped: no tool, one refresh.
    model.toolRuns.clear();
    model.refreshes.clear();
    EXPECT_EQ(outcome(host.shutdown(device("sim:A"))), "ok");
    EXPECT_TRUE(model.toolRuns.empty());
    EXPECT_EQ(model.refreshes.size(), 1u);

    model.rows[2].record.state = ControlDeviceState::ready;
    model.rows[2].deviceID = "emulator-5554";
    model.afterRefresh.push_back([this] { model.setState("avd:Pixel_8", ControlDeviceState::stopped); });
    model.toolRuns.clear();
    EXPECT_EQ(outcome(host.shutdown(device("avd:Pixel_8"))), "ok");
    // The kill, then the bridge's list until the emulator is gone from it (here at once).
    EXPECT_EQ(model.toolRuns,
              (std::vector<std::string>{"/sdk/platform-tools/adb -s emulator-5554 emu kill (30 s)",
                                        "/sdk/platform-tools/adb devices (10 s)"}));

    EXPECT_EQ(outcome(host.shutdown(device("iphone:C"))), "unsupported: Only virtual devices can shut down.");
}

TEST_F(ControlHostTest, UnconfirmedShutdownKeepsItsClaimUntilDisconnectAllSeesTheDeviceDown) {
    auto shutdown = loop.start(host.shutdown(device("sim:B")));
    loop.main.poll();
    for (int poll = 1; poll < AppControlHost::shutdownPolls; ++poll) {
        loop.step(500ms);
    }
    EXPECT_FALSE(MainLoop::ready(shutdown));
    loop.step(500ms);
    EXPECT_EQ(
        outcome(shutdown),
        "failed: Device operation was cancelled; its reservation is retained because child completion is "
        "unconfirmed");
    EXPECT_EQ(model.refreshes.size(), 1u + AppControlHost::shutdownPolls);
    EXPECT_EQ(model.rowsHeld(), std::vector<std::string>{"sim:B: Obrisk Devices (shutdown)"});

    // Disconnect All offers the kept claim: still up, so it stays; once down, it goes.
    EXPECT_EQ(loop.await(model.store.keptClaims().releaseSettled()).size(), 1u);
    model.setState("sim:B", ControlDeviceState::stopped);
    EXPECT_TRUE(loop.await(model.store.keptClaims().releaseSettled()).empty());
    EXPECT_TRUE(model.rowsHeld().empty());
}

TEST_F(ControlHostTest, QuittingWhileTheShutdownCommandRunsKeepsTheClaim) {
    model.toolGate.emplace();
    auto shutdown = loop.start(host.shutdown(device("sim:B")));
    loop.main.poll();
    quitting.request_stop();
    model.toolGate->settle();
    EXPECT_TRUE(outcome(shutdown).starts_with("failed: Device operation was cancelled"));
    EXPECT_EQ(model.rowsHeld(), std::vector<std::string>{"sim:B: Obrisk Devices (shutdown)"});
}

TEST_F(ControlHostTest, EraseOnlyASimulatorUnderTheAgentsClaim) {
    EXPECT_EQ(outcome(host.erase(device("sim:A"))), "ok");
    EXPECT_EQ(model.toolRuns, std::vector<std::string>{"/usr/bin/xcrun simctl erase AAAA (120 s)"});
    EXPECT_EQ(model.heldDuringTool[0], std::vector<std::string>{"sim:A: Obrisk Devices (agent)"});
    EXPECT_TRUE(model.refreshes.empty());
    EXPECT_EQ(outcome(host.erase(device("avd:Pixel_8"))),
              "unsupported: Erasing an emulator isn't offered yet.");

    // A failing tool releases the claim and reaches the agent as failed.
    model.toolFailure = std::make_exception_ptr(std::runtime_error("simctl: device is booted"));
    EXPECT_EQ(outcome(host.erase(device("sim:A"))), "failed: simctl: device is booted");
    EXPECT_TRUE(model.rowsHeld().empty());
    // Work whose cleanup was not confirmed keeps the claim.
    model.toolFailure = std::make_exception_ptr(
        TestBackendFailure(AgentModel::FailureKind::cleanupUnconfirmed, "child lives"));
    EXPECT_TRUE(outcome(host.erase(device("sim:A"))).starts_with("failed: Device operation was cancelled"));
    EXPECT_EQ(model.rowsHeld(), std::vector<std::string>{"sim:A: Obrisk Devices (agent)"});
}

TEST_F(ControlHostTest, BootOfASimulator) {
    EXPECT_EQ(outcome(host.bootWithProfile(device("sim:B"), std::nullopt)), "ok");
    EXPECT_EQ(outcome(host.bootWithProfile(device("sim:B"), ControlEmulatorProfile::slim)),
              "unavailable: Shut the emulator down before selecting a profile.");
    EXPECT_TRUE(model.toolRuns.empty());

    model.afterRefresh.push_back([this] { model.setState("sim:A", ControlDeviceState::ready); });
    auto booted = loop.start(host.bootWithProfile(device("sim:A"), ControlEmulatorProfile::slim));
    EXPECT_EQ(loop.finish(booted).state, ControlDeviceState::ready);
    EXPECT_EQ(model.toolRuns, std::vector<std::string>{"/usr/bin/xcrun simctl bootstatus AAAA -b (180 s)"});

    model.setState("sim:A", ControlDeviceState::stopped);
    EXPECT_EQ(outcome(host.boot(device("sim:A"))),
              "unavailable: The simulator booted but inventory has not confirmed it yet. Call device_list.");
    model.setState("iphone:C", ControlDeviceState::stopped);
    EXPECT_EQ(outcome(host.boot(device("iphone:C"))), "unsupported: Only virtual devices can be booted.");
}

TEST_F(ControlHostTest, ForgetAsksThePersonOnlyForPhones) {
    EXPECT_EQ(outcome(host.forget(device("avd:Pixel_8"))), "ok");
    EXPECT_TRUE(presenter.shown.empty());

    auto timedOut = loop.start(host.forget(device("iphone:C")));
    loop.main.poll();
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(
        presenter.shown[0].alert.body.starts_with("An agent wants to remove Name of iphone:C from the device "
                                                  "list. Nothing is unpaired or erased. Press "
                                                  "Done to allow it.\n\n"));
    loop.advance(60s);
    EXPECT_EQ(outcome(timedOut), "notGranted: The person did not approve removing Name of iphone:C.");

    auto approved = loop.start(host.forget(device("iphone:C")));
    loop.main.poll();
    presenter.press(1, "Done");
    EXPECT_EQ(outcome(approved), "ok");
    EXPECT_EQ(model.hidden, (std::vector<std::string>{"avd:Pixel_8", "iphone:C"}));

    model.live.insert("sim:B");
    EXPECT_EQ(outcome(host.forget(device("sim:B"))),
              "busy: Disconnect the device before removing it from the list.");
}

TEST_F(ControlHostTest, FailuresReachTheAgentAsControlErrors) {
    auto mapped = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(controlErrorOf(model, error));
        } catch (const ControlError& failure) {
            return std::string(failure.kindText()) + ": " + failure.reason();
        } catch (const ControlInvalid& invalid) {
            return "invalid: " + invalid.message();
        } catch (const Cancelled&) {
            return std::string("cancelled");
        }
    };
    EXPECT_EQ(mapped(std::make_exception_ptr(ControlError::timedOut("slow"))), "timedOut: slow");
    EXPECT_EQ(mapped(std::make_exception_ptr(ControlInvalid("bad"))), "invalid: bad");
    EXPECT_EQ(mapped(std::make_exception_ptr(Cancelled())), "cancelled");
    EXPECT_EQ(mapped(std::make_exception_ptr(DeviceOwnershipFailure::busy("native:ios", 7, "Other", false))),
              "busy: Device is in use\nOther (process 7) has it open. Quit it, then Try Again.");
    EXPECT_EQ(mapped(model.unavailable("adb is not installed.")), "unavailable: adb is not installed.");
    EXPECT_EQ(mapped(model.cleanupUnconfirmed("kept")), "failed: kept");
    EXPECT_EQ(mapped(std::make_exception_ptr(DeviceOwnershipFailure::ownershipChanged())),
              "failed: Device reservation ownership changed; the operation cannot continue");
}

} // namespace
} // namespace obrisk::testing
