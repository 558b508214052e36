/*
 * Checks how a pair of one iOS and one Android device is stored, started, followed and stopped.
 * PairStore keeps a PairRecord in the settings, PairTool loads it when constructed and derives its
 * labels and allowed commands from that record and its phase, and the inventory rows then keep a
 * running pair up to date. Tests that stand for a relaunch therefore save the record first and
 * build a new tool afterwards. The last test goes through DevicesModel, which raises the notice
 * about a returning pair.
 */
#include "App/Model/PairTool.h"
#include "ModelHarness.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

// The two flags are restoresIOSServices and isActive, in that order, so this pair is active and
// still has iOS services to restore.
const PairRecord upPair{"sim:S", "avd:E", true, true};

// The iOS member is fixed as lean through the applied state, so a test varies only the Android
// side. With stock there the profile reads "iOS lean, Android stock"; with alreadyLean it reads
// "Lean".
PairOutcome outcomeOf(const PairRecord& record, PairLean androidLean) {
    return PairOutcome{
        record, PairMember{PairPlatform::iOS, simulatorRow("S", "Phone"), {PairLean::Kind::applied, ""}},
        PairMember{PairPlatform::android, emulatorRow("E", "emulator-5554"), androidLean}, std::nullopt};
}

// A record loads only as a whole: a missing isActive, a string in place of its boolean, text that
// is not JSON and an array all give no record. An unknown extra key such as "x" does no harm.
TEST(PairStore, KeepsOnlyWholeRecords) {
    MemorySettings settings;
    PairStore store(settings);
    EXPECT_FALSE(store.load());
    store.save(upPair);
    EXPECT_EQ(store.load(), upPair);

    for (const char* stored :
         {R"({"iOSID":"a","androidID":"b","restoresIOSServices":false})",
          R"({"iOSID":"a","androidID":"b","restoresIOSServices":false,"isActive":"yes"})", "not json",
          "[]"}) {
        settings.setValue(PairStore::key, std::string(stored));
        EXPECT_FALSE(store.load()) << stored;
    }
    settings.setValue(
        PairStore::key,
        std::string(R"({"iOSID":"a","androidID":"b","restoresIOSServices":true,"isActive":false,"x":1})"));
    EXPECT_EQ(store.load(), (PairRecord{"a", "b", true, false}));

    // The lookup works in both directions and compares ids exactly, so a difference in case finds
    // no partner, and neither does an absent id.
    EXPECT_EQ(upPair.other("sim:S"), "avd:E");
    EXPECT_EQ(upPair.other("avd:E"), "sim:S");
    EXPECT_FALSE(upPair.other("SIM:S"));
    EXPECT_FALSE(upPair.other(std::nullopt));
}

TEST(PairTool, CommandsFollowThePhaseAndTheStoredRecord) {
    MemorySettings settings;
    PairTool fresh(settings);
    EXPECT_FALSE(fresh.record.get());
    EXPECT_EQ(fresh.startLabel(), "Start iOS + Android");
    EXPECT_FALSE(fresh.canStop());
    EXPECT_TRUE(fresh.members().empty());
    EXPECT_EQ(fresh.profileLabel(), "");

    PairStore(settings).save(upPair);
    PairTool relaunched(settings);
    EXPECT_EQ(relaunched.startLabel(), "Bring Back iOS + Android");
    EXPECT_TRUE(relaunched.canStop()); // Lean is still to be taken back
    // A step in progress takes over the start label and blocks stopping, even though the stored
    // record would allow it.
    relaunched.phase.set(PairStep::admitting);
    EXPECT_EQ(relaunched.startLabel(), "Checking memory\u2026");
    EXPECT_FALSE(relaunched.canStop());
    relaunched.phase.set(PairTool::Stopping{});
    EXPECT_EQ(relaunched.startLabel(), "Stopping both\u2026");

    // Only restoresIOSServices differs from upPair, and a new tool can then no longer stop: while
    // idle, the command depends on there being services to restore.
    PairStore(settings).save(PairRecord{"sim:S", "avd:E", false, true});
    EXPECT_FALSE(PairTool(settings).canStop());

    int notified = 0;
    auto watching = relaunched.phase.observe([&](const PairTool::Phase&) { ++notified; });
    // The phase is still Stopping from the earlier step, so this set stores an equal value.
    relaunched.phase.set(PairTool::Stopping{});
    EXPECT_EQ(notified, 0) << "the same phase again tells no observer";
}

TEST(PairTool, ARunningPairFollowsTheInventoryUntilNeitherDeviceIsReady) {
    MemorySettings settings;
    PairTool pair(settings);
    pair.finishStart(outcomeOf(upPair, {PairLean::Kind::stock, "no Lean image"}));
    EXPECT_EQ(PairStore(settings).load(), upPair);
    EXPECT_EQ(pair.startLabel(), "Start iOS + Android");
    ASSERT_EQ(pair.members().size(), 2u);
    EXPECT_EQ(pair.profileLabel(), "iOS lean, Android stock");
    EXPECT_EQ(pair.leanPlatforms(), std::set<PairPlatform>{PairPlatform::iOS});

    // A renamed member is shown by its new row; platforms and Lean states stay.
    pair.refresh({simulatorRow("S", "Renamed"), simulatorRow("S", "Renamed Again"),
                  emulatorRow("E", "emulator-5554")});
    // Both simulator rows carry the id sim:S, and the later one wins.
    EXPECT_EQ(pair.members()[0].target.name, "Renamed Again");
    EXPECT_EQ(pair.profileLabel(), "iOS lean, Android stock");

    // One ready member keeps it running; neither ready ends it, Lean still to be taken back.
    pair.reconcile(
        {simulatorRow("S", "Phone", DeviceAvailability::stopped()), emulatorRow("E", "emulator-5554")});
    EXPECT_TRUE(std::holds_alternative<PairTool::Running>(pair.phase.get()));
    // The emulator is missing from this list altogether, which counts as not ready just as stopped
    // does. With the simulator stopped too, the pair ends.
    pair.reconcile({simulatorRow("S", "Phone", DeviceAvailability::stopped())});
    EXPECT_TRUE(std::holds_alternative<PairTool::Idle>(pair.phase.get()));
    EXPECT_FALSE(pair.outcome.get());
    // Ending this way clears isActive but keeps restoresIOSServices, both in the tool and in the
    // settings, so the restore is not forgotten after a relaunch.
    PairRecord gone{"sim:S", "avd:E", true, false};
    EXPECT_EQ(pair.record.get(), gone);
    EXPECT_EQ(PairStore(settings).load(), gone);
}

TEST(PairTool, AStopEndsIdleUnlessTheSimulatorStayedUp) {
    MemorySettings settings;
    PairTool pair(settings);
    pair.finishStart(outcomeOf(upPair, {PairLean::Kind::alreadyLean, ""}));
    EXPECT_EQ(pair.profileLabel(), "Lean");

    // The record passed in is still active and comes with a message, so the pair goes on running
    // and keeps its outcome beside the error. The second call brings an inactive record and no
    // message, which clears both and stores that record.
    pair.finishStop(upPair, "The simulator did not shut down.");
    EXPECT_TRUE(std::holds_alternative<PairTool::Running>(pair.phase.get()));
    EXPECT_TRUE(pair.outcome.get());
    EXPECT_EQ(pair.error.get(), "The simulator did not shut down.");

    pair.finishStop(PairRecord{"sim:S", "avd:E", false, false}, std::nullopt);
    EXPECT_TRUE(std::holds_alternative<PairTool::Idle>(pair.phase.get()));
    EXPECT_FALSE(pair.outcome.get());
    EXPECT_FALSE(pair.error.get());
    EXPECT_EQ(PairStore(settings).load(), (PairRecord{"sim:S", "avd:E", false, false}));
}

TEST(PairTool, TheModelTellsOncePerLaunchThatAPairCanComeBack) {
    ModelHarness harness;
    // Saved before make(), so that the model finds the pair when it is created.
    PairStore(harness.settings).save(upPair);
    DevicesModel& model = harness.make();

    model.inventory().setTargets({simulatorRow("S", "Phone", DeviceAvailability::stopped())});
    EXPECT_NE(model.shown().notice.get(), PanelGates::pairReturnNotice) << "only one of the two is listed";
    model.inventory().setTargets({simulatorRow("S", "Phone", DeviceAvailability::stopped()),
                                  emulatorRow("E", "emulator-5554", DeviceAvailability::stopped())});
    EXPECT_EQ(model.shown().notice.get(), PanelGates::pairReturnNotice);
    EXPECT_EQ(model.pair().startLabel(), "Bring Back iOS + Android");

    // The notice is cleared by hand and the rows then really change, from stopped to ready. Both
    // members are listed again, yet the notice must not come back.
    model.shown().setNotice(std::nullopt);
    model.inventory().setTargets({simulatorRow("S", "Phone"), emulatorRow("E", "emulator-5554")});
    EXPECT_FALSE(model.shown().notice.get());
}

} // namespace
} // namespace obrisk
