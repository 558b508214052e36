/*
 * Runs pair starts, stops, switching, planning, window placement and agent access through
 * PairControl against a DevicesModel built by ModelHarness. In the fixture tests the device
 * operations go to a ScriptedOps, which logs its calls and fails those a test names, so the checks
 * read that log along with the model's phase, record, error and notice. Tests that need a running
 * pair with ready members put the outcome's targets into the inventory themselves. Waits run on
 * the harness clock, which moves when a test advances it. The two tests at the end build
 * PairControl from the model's parts alone and script only the harness beneath it.
 */
#include "App/Model/ModelHarness.h"
#include "App/Pair/PairAgents.h"
#include "App/Pair/PairControl.h"
#include "ScriptedPairOps.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <future>

namespace obrisk {
namespace {

using namespace modeltest;
using pairtest::ScriptedOps;

// Windows that remember their frames and moves.
struct PlacedWindows : FakeWindows {
    // Empty until filled, and an id without an entry answers nullopt, as a window with no known
    // frame would.
    std::map<std::string, WindowFrame> frames;
    // One entry per placeBeside call, in call order. The suffix " again" marks calls that may only
    // act on an unmoved window, so the first placement and the repeat can be told apart.
    std::vector<std::string> placed;
    std::optional<WindowFrame> frame(const std::string& id) const override {
        auto found = frames.find(id);
        return found == frames.end() ? std::nullopt : std::optional(found->second);
    }
    void move(const std::string& id, WindowPoint topLeft) override {
        // The conversion to int cuts off the fraction: a move to 12.9, 40.2 is logged as "12,40".
        events.push_back("move " + id + " " + std::to_string(int(topLeft.x)) + "," +
                         std::to_string(int(topLeft.y)));
    }
    void placeBeside(const std::string& id, bool onlyIfUnmoved) override {
        placed.push_back(id + (onlyIfUnmoved ? " again" : ""));
    }
};

struct PairControlTest : ::testing::Test {
    ModelHarness harness;
    // Members are built in declaration order, and pairs relies on it: the harness must exist
    // before make(), and the model before its parts are handed over. Moving pairs above any of
    // them would use an unbuilt member.
    DevicesModel& model = harness.make();
    std::shared_ptr<ScriptedOps> ops = std::make_shared<ScriptedOps>();
    std::map<std::string, std::string> profiles;
    std::vector<std::string> profileReads;
    // The operations callback returns the same shared object each time, so a test can change
    // failing, lean or calls between two runs and the next run sees it.
    PairControl pairs{PairParts::of(model), [this] { return ops; },
                      [this](std::string avd) -> boost::asio::awaitable<std::string> {
                          // Logged before the lookup, so a read that then fails is still counted.
                          profileReads.push_back(avd);
                          auto found = profiles.find(avd);
                          if (found == profiles.end()) {
                              // An AVD without an entry fails the read instead of giving an empty
                              // profile. Tests that leave profiles empty still expect their starts
                              // to succeed, so a start must carry on when the profile cannot be
                              // read.
                              throw std::runtime_error("no receipt");
                          }
                          co_return found->second;
                      }};

    PairControlTest() {
        ops->tool = &model.pair();
        // What a start's fresh reads of the simulators and emulators list.
        harness.simulators({{"S", "iPhone 16", "Shutdown"}});
        harness.android("", "E\n");
        // These rows repeat the two scripted lists above, so that a fresh read during a start
        // finds the same S and E, both stopped, as the inventory shows.
        model.inventory().setTargets({simulatorRow("S", "iPhone 16", DeviceAvailability::stopped()),
                                      emulatorRow("E", "", DeviceAvailability::stopped())});
    }

    template <class T>
    T await(boost::asio::awaitable<T> operation) {
        // Drives the coroutine to its end and returns its value. Whatever it throws comes out of
        // this call, which startFailure and the EXPECT_THROW checks depend on.
        return harness.run(std::move(operation));
    }

    // Turns a start's result into one comparable string: "busy: ..." with the kind for a
    // ControlError, the bare text for other exceptions, "no failure" for a success. The
    // ControlError handler stands first so that the kind is kept.
    std::string startFailure() {
        try {
            await(pairs.runPairStart());
        } catch (const ControlError& error) {
            return std::string(error.kindText()) + ": " + error.what();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }

    // Returns void because ASSERT macros need it. A failed assertion leaves only this helper, and
    // the calling test goes on.
    void startRunning() {
        PairOutcome outcome = await(pairs.runPairStart());
        ASSERT_TRUE(std::holds_alternative<PairTool::Running>(model.pair().phase.get()));
        // Lists both members as the start left them, in place of the stopped rows from the
        // constructor.
        model.inventory().setTargets({outcome.iOS.target, outcome.android.target});
    }
};

TEST_F(PairControlTest, AStartRunsThePlanAndShowsTheOutcome) {
    profiles["E"] = "slim";
    model.panes().setDeveloperMode(false);
    PairOutcome outcome = await(pairs.runPairStart());
    EXPECT_EQ(profileReads, std::vector<std::string>{"E"}) << "looked up by AVD name";
    EXPECT_EQ(outcome.record, (PairRecord{"sim:S", "avd:E", true, true}));
    EXPECT_TRUE(std::holds_alternative<PairTool::Running>(model.pair().phase.get()));
    EXPECT_EQ(model.pair().record.get(), outcome.record);
    EXPECT_TRUE(model.panes().developerMode()) << "a pair start turns developer mode on";
    EXPECT_FALSE(model.shown().notice.get());

    // Running with both members ready: an agent's start answers the running pair and boots nothing.
    model.inventory().setTargets({outcome.iOS.target, outcome.android.target});
    ops->calls.clear();
    EXPECT_EQ(await(pairs.runPairStart()), outcome);
    EXPECT_TRUE(ops->calls.empty());
}

TEST_F(PairControlTest, TheNoticeTellsTheWarningElseTheFirstStockReason) {
    ops->lean = {PairLean::Kind::stock, "iPhone 16 was already running."};
    await(pairs.runPairStart());
    EXPECT_EQ(model.shown().notice.get(), "iPhone 16 was already running.");

    // Returns the tool to idle without running a stop, so the second start goes through its steps
    // instead of answering with the running pair.
    model.pair().finishStop(PairRecord{"sim:S", "avd:E", false, false}, std::nullopt);
    // The stock reason is still scripted, so both texts compete for the notice. A failed show is
    // only a warning: the start must not throw here.
    ops->failing = {"show:sim:S+avd:E"};
    await(pairs.runPairStart());
    EXPECT_EQ(model.shown().notice.get(), "show:sim:S+avd:E failed") << "the warning wins";
}

TEST_F(PairControlTest, GuardsRefuseWhileQuittingOrWhileAnotherRunIsUnderWay) {
    // Only the phase is set and no run exists behind it, so the refusal has to come from the phase
    // alone.
    model.pair().phase.set(PairStep::booting);
    EXPECT_EQ(startFailure(), "busy: The iOS and Android pair is already starting or stopping.");
    pairs.startPair();
    // Lets work that startPair may have queued run first. Without it the empty call log would
    // prove nothing.
    harness.settle();
    EXPECT_TRUE(ops->calls.empty()) << "a menu start does nothing unless idle";

    model.pair().phase.set(PairTool::Idle{});
    DevicesModelTestAccess::setDisconnectingAll(model, true);
    EXPECT_EQ(startFailure(), "unavailable: Obrisk Devices is quitting or disconnecting.");
    // The refusal must come before the phase changes, or the pair would be left starting with
    // nobody to finish it.
    EXPECT_TRUE(std::holds_alternative<PairTool::Idle>(model.pair().phase.get()));
    // Cleared so that the next check depends on terminating alone.
    DevicesModelTestAccess::setDisconnectingAll(model, false);
    DevicesModelTestAccess::setTerminating(model, true);
    pairs.startPair();
    harness.settle();
    EXPECT_TRUE(ops->calls.empty());
}

TEST_F(PairControlTest, AFailedStartEndsIdleWithTheErrorOnOneLine) {
    ops->failing = {"admit"};
    ops->failureText = "Booting needs more memory.\nClose applications, then retry.";
    // The thrown text and the stored error keep the line break. The notice puts ". " in its place
    // while the sentence keeps its own period, so "memory.\nClose" is shown as "memory.. Close".
    EXPECT_EQ(startFailure(), ops->failureText);
    EXPECT_TRUE(std::holds_alternative<PairTool::Idle>(model.pair().phase.get()));
    EXPECT_EQ(model.pair().error.get(), ops->failureText);
    EXPECT_EQ(model.shown().notice.get(), "Booting needs more memory.. Close applications, then retry.");
    EXPECT_FALSE(model.pair().outcome.get());
}

TEST_F(PairControlTest, AStopEndsIdleOrStaysUpWhenTheSimulatorDidNotShutDown) {
    startRunning();
    ops->failing = {"shutDown:sim:S"};
    EXPECT_THROW(await(pairs.runPairStop()), std::runtime_error);
    // A failed stop goes back to running with the error kept, so the same pair can be stopped
    // again, as happens next.
    EXPECT_TRUE(std::holds_alternative<PairTool::Running>(model.pair().phase.get()));
    EXPECT_EQ(model.pair().error.get(), "shutDown:sim:S failed");

    ops->failing.clear();
    await(pairs.runPairStop());
    EXPECT_TRUE(std::holds_alternative<PairTool::Idle>(model.pair().phase.get()));
    EXPECT_FALSE(model.pair().error.get());
    // Both ids outlive the stop with the flags cleared. The planner can then prefer the same two
    // devices at the next start.
    EXPECT_EQ(model.pair().record.get(), (PairRecord{"sim:S", "avd:E", false, false}));
    EXPECT_FALSE(model.pair().canStop());
    ops->calls.clear();
    // With no pair up, a stop returns normally instead of throwing.
    await(pairs.runPairStop());
    EXPECT_TRUE(ops->calls.empty()) << "nothing to stop";
}

TEST_F(PairControlTest, SwitchingFollowsTheOtherMemberOnlyWhileRunning) {
    EXPECT_FALSE(pairs.canSwitchPairDevice());
    startRunning();
    EXPECT_FALSE(pairs.canSwitchPairDevice()) << "nothing selected";
    model.shown().setSelectedID("sim:S");
    EXPECT_TRUE(pairs.canSwitchPairDevice());
    pairs.switchPairDevice();
    EXPECT_EQ(model.shown().selectedID.get(), "avd:E");
    // An id outside the pair has no other member to go to, even though the pair is still running.
    model.shown().setSelectedID("sim:Other");
    EXPECT_FALSE(pairs.canSwitchPairDevice());
}

TEST_F(PairControlTest, PlanningWaitsForTheFirstInventoryOnlyWhileNothingIsListed) {
    model.inventory().setTargets({});
    // Spawned with a future rather than awaited, because the test has to move the clock while the
    // plan is waiting.
    auto pending = boost::asio::co_spawn(harness.main.executor(), pairs.pairPlan(), boost::asio::use_future);
    // Each pass lets the plan reach its next sleep, or its end, and then moves the clock 100 ms. A
    // hundred passes allow up to 10 seconds of harness time before the readiness check fails.
    for (int pass = 0; pass < 100; ++pass) {
        harness.runUntil([&] {
            return harness.clock.sleeperCount() > 0 || pending.wait_for(0s) == std::future_status::ready;
        });
        harness.clock.advance(100ms);
    }
    // Readiness is asserted before get(), which would otherwise block this thread while it is the
    // one driving the plan.
    ASSERT_TRUE(harness.runUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }));
    PairPlanner::Plan empty = pending.get();
    EXPECT_FALSE(empty.iOS);
    EXPECT_FALSE(empty.android);

    model.inventory().setTargets({simulatorRow("S", "iPhone 16")});
    EXPECT_EQ(await(pairs.pairPlan()).iOS->id, "sim:S") << "no wait once a device is listed";
}

TEST_F(PairControlTest, ThePlacedWindowIsPlacedAgainUnlessMoved) {
    auto windows = std::make_shared<PlacedWindows>();
    model.windows().setPresenter(windows);
    pairs.placePairWindow("avd:E");
    EXPECT_EQ(windows->placed, std::vector<std::string>{"avd:E"});
    // The delay must be asleep on the clock before time moves. Advancing earlier would start its
    // 700 ms later than the steps below count.
    harness.runUntil([&] { return harness.clock.sleeperCount() > 0; });
    harness.clock.advance(699ms);
    // Gives a repeat that woke too early the chance to run, so that the count of 1 at 699 ms means
    // something. One more millisecond reaches the delay of 700.
    harness.main.poll();
    EXPECT_EQ(windows->placed.size(), 1u);
    harness.clock.advance(1ms);
    harness.runUntil([&] { return windows->placed.size() == 2; });
    EXPECT_EQ(windows->placed.back(), "avd:E again");
}

TEST_F(PairControlTest, SourcesAreTheReadyMembersIOSFirst) {
    EXPECT_TRUE(pairs.pairSources().empty());
    startRunning();
    // A source carries the raw device name, not the row id: "S" for "sim:S", and the serial
    // "emulator-5554" for "avd:E".
    model.inventory().setTargets({simulatorRow("S", "iPhone 16"), emulatorRow("E", "emulator-5554")});
    std::vector<PairMetrics::Source> sources = pairs.pairSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0], (PairMetrics::Source{PairPlatform::iOS, DeviceKind::simulator, "S"}));
    EXPECT_EQ(sources[1],
              (PairMetrics::Source{PairPlatform::android, DeviceKind::emulator, "emulator-5554"}));
    model.inventory().setTargets(
        {simulatorRow("S", "iPhone 16"), emulatorRow("E", "", DeviceAvailability::stopped())});
    // The pair is still running, but a member that is no longer ready drops out of the sources.
    EXPECT_EQ(pairs.pairSources().size(), 1u);
}

// Agents reach the pair through the control host: what they are proposed is what the person
// agrees to, and only that starts.
TEST_F(PairControlTest, AgentsStartOnlyTheDevicesTheirConsentCovered) {
    PairAgents agents(model.pair(), pairs);
    // Flattens each device to "id name state", for example "sim:S iPhone 16 stopped", so one
    // comparison covers all three and the order.
    auto ids = [](const std::vector<ControlDevice>& devices) {
        std::vector<std::string> ids;
        for (const ControlDevice& device : devices) {
            ids.push_back(
                device.id + " " + device.name + " " +
                std::string(ControlChoiceTraits<ControlDeviceState>::rawValues[std::size_t(device.state)]));
        }
        return ids;
    };
    std::vector<ControlDevice> proposed = await(agents.proposal({}));
    EXPECT_EQ(ids(proposed), (std::vector<std::string>{"sim:S iPhone 16 stopped", "avd:E E stopped"}));
    // An empty plan means both devices would be created, so each side gets a placeholder id in
    // place of a real one.
    std::vector<ControlDevice> placeholders = PairAgents::devicesOf({});
    EXPECT_EQ(ids(placeholders),
              (std::vector<std::string>{"pair:new:iOS New iPhone simulator stopped",
                                        "pair:new:android New Lean Android emulator stopped"}));

    // Consent to creating an emulator does not cover booting the listed one.
    std::vector<ControlDevice> other{proposed[0], placeholders[1]};
    try {
        await(agents.start(other));
        ADD_FAILURE() << "started without consent";
    } catch (const ControlError& error) {
        EXPECT_EQ(std::string(error.kindText()) + ": " + error.what(),
                  "notGranted: " + std::string(PairAgents::changedText));
    }
    // Only boot and lean calls are ruled out, since the log may hold calls that change no device.
    EXPECT_TRUE(std::none_of(ops->calls.begin(), ops->calls.end(), [](const std::string& call) {
        return call.starts_with("boot:") || call.starts_with("lean:");
    })) << "nothing was touched";
    EXPECT_FALSE(agents.active());

    ops->lean = {PairLean::Kind::stock, "iPhone 16 was already running."};
    // Passing back exactly what was proposed matches the plan made at the start, so this time it
    // runs.
    ControlPairState state = await(agents.start(proposed));
    EXPECT_EQ(state.iOS.device.id, "sim:S");
    EXPECT_EQ(state.iOS.profile, "stock");
    EXPECT_EQ(state.iOS.note, "iPhone 16 was already running.");
    EXPECT_EQ(state.android.device.id, "avd:E");
    // The scripted stock result shows up on the simulator alone; the emulator still reports lean
    // and has no note.
    EXPECT_EQ(state.android.profile, "lean");
    EXPECT_FALSE(state.android.note);
    EXPECT_EQ(agents.active(), state);
    model.pair().phase.set(PairTool::Stopping{});
    EXPECT_FALSE(agents.active()) << "none while it stops";
    // Back to running, because a stop acts on a pair that is up.
    model.pair().phase.set(PairTool::Running{});

    await(agents.stop());
    EXPECT_FALSE(agents.active());
    EXPECT_TRUE(std::holds_alternative<PairTool::Idle>(model.pair().phase.get()));
}

// The proposal an agent asks for before the first inventory waits for it only while the agent does.
TEST_F(PairControlTest, AnAgentsProposalStopsWaitingForTheFirstInventoryWithTheAgent) {
    PairAgents agents(model.pair(), pairs);
    model.inventory().setTargets({});
    // The wait exists only before the first load. Setting the targets by hand does not count as
    // one, which this makes certain.
    ASSERT_FALSE(model.inventory().hasLoaded.get());
    std::stop_source gone;
    // Requested before the call, so the proposal must notice a stop that is already there and end
    // with Cancelled, without the clock being advanced.
    gone.request_stop();
    EXPECT_THROW(await(agents.proposal(gone.get_token())), Cancelled);
}

} // namespace
} // namespace obrisk

namespace obrisk {
namespace {

// The app's own pair operations, as the Device menu runs them: the harness's debug bridge stands in
// an SDK without command-line tools, so no emulator can be created, and a start without one says so
// and changes nothing.
TEST(PairControlLive, AStartWithoutAnEmulatorIsRefusedWithTheReason) {
    ModelHarness harness;
    harness.simulators({{"S", "iPhone 16", "Shutdown"}});
    DevicesModel& model = harness.make();
    // Given only the model's parts, PairControl uses its own operations and profile reader.
    PairControl pairs(PairParts::of(model));
    try {
        harness.run(pairs.runPairStart());
        ADD_FAILURE() << "started";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Install the Android command line tools to create emulators.");
    }
    EXPECT_TRUE(std::holds_alternative<PairTool::Idle>(model.pair().phase.get()));
    EXPECT_EQ(model.pair().error.get(), "Install the Android command line tools to create emulators.");
    EXPECT_EQ(model.shown().notice.get(), "Install the Android command line tools to create emulators.");
    EXPECT_FALSE(model.pair().record.get()) << "a refused creation saves nothing";
}

// A stop that still waits for the simulator to be seen down when the app quits ends with the quit,
// while the model is still there: it is cut short, and the pair counts as busy until it has ended.
TEST(PairControlLive, AStopStillConfirmingTheShutdownEndsWhenTheAppQuits) {
    ModelHarness harness;
    // The simulator's list keeps it booted, so the stop goes on looking for it shut down.
    harness.simulators({{"S", "iPhone 16", "Booted"}});
    DevicesModel& model = harness.make();
    const DeviceTarget sim = simulatorRow("S", "iPhone 16", DeviceAvailability::ready());
    model.inventory().setTargets({sim});
    PairControl pairs(PairParts::of(model));
    // Built by hand to skip the start. The emulator side has a platform but no target, and
    // "avd:Gone" is not listed, so the simulator is the member whose shutdown the stop has to
    // confirm.
    PairOutcome outcome;
    outcome.record = PairRecord{.iOSID = sim.id, .androidID = "avd:Gone", .isActive = true};
    outcome.iOS = PairMember{PairPlatform::iOS, sim, {}};
    outcome.android.platform = PairPlatform::android;
    model.pair().finishStart(outcome);
    ASSERT_TRUE(model.pair().canStop());

    pairs.stopPair();
    // A sleeper on the clock shows that the stop is between two looks at the simulator, the moment
    // at which the quit has to reach it.
    ASSERT_TRUE(harness.runUntil([&] { return harness.clock.sleeperCount() > 0; }))
        << "the stop waits on the clock before it looks again";
    EXPECT_TRUE(pairs.isBusy());

    harness.run(model.teardown().disconnectAll());
    EXPECT_TRUE(harness.runUntil([&] { return !pairs.isBusy(); }))
        << "the stop ended with the quit, without the clock moving on";
    EXPECT_TRUE(std::holds_alternative<PairTool::Running>(model.pair().phase.get()))
        << "the simulator was not seen down: the pair stays up";
}

} // namespace
} // namespace obrisk
