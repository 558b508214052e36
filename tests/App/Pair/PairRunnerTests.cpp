#include "App/Control/MainLoop.h"
#include "App/Model/ModelFixture.h"
#include "App/Pair/PairRunner.h"
#include "ScriptedPairOps.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace obrisk {
namespace {

using namespace modeltest;
using pairtest::ScriptedOps;
using testing::MainLoop;

const DeviceAvailability down = DeviceAvailability::stopped();

struct PairRunnerTest : ::testing::Test {
    MainLoop loop;
    ScriptedOps ops;
    DeviceTarget sim = simulatorRow("S", "iPhone 16", down);
    DeviceTarget emu = emulatorRow("E", "", down);

    PairOutcome start(PairPlanner::Plan plan, std::optional<PairRecord> saved = std::nullopt) {
        return loop.await(PairRunner::start(std::move(plan), std::move(saved), ops));
    }
    std::string startFailure(PairPlanner::Plan plan, std::optional<PairRecord> saved = std::nullopt) {
        try {
            start(std::move(plan), std::move(saved));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }
};

TEST_F(PairRunnerTest, AStartAppliesLeanSavesBootsAndShowsBoth) {
    PairOutcome outcome = start({sim, emu});
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"report:Choosing devices", "report:Applying Lean",
                                                   "lean:sim:S", "report:Checking memory", "admit",
                                                   "report:Booting both", "boot:sim:S", "boot:avd:E",
                                                   "report:Opening both screens", "show:sim:S+avd:E"}));
    EXPECT_EQ(ops.admitted,
              (std::vector<DevicePoolBoot>{{"iOS", "simulator", "iPhone 16"}, {"android", "slim", "E"}}));
    PairRecord up{"sim:S", "avd:E", true, true};
    EXPECT_EQ(ops.saved, (std::vector<PairRecord>{up, up}));
    EXPECT_EQ(outcome.record, up);
    EXPECT_TRUE(outcome.iOS.target.availability.isReady());
    EXPECT_EQ(outcome.iOS.lean.kind, PairLean::Kind::applied);
    EXPECT_FALSE(outcome.warning);
}

TEST_F(PairRunnerTest, CreatesWhatThePlanLacksSimulatorFirst) {
    ops.failing = {"create:android"};
    EXPECT_EQ(startFailure({std::nullopt, std::nullopt}), "create:android failed");
    EXPECT_EQ(ops.calls,
              (std::vector<std::string>{"report:Choosing devices", "report:Creating a device", "create:iOS",
                                        "report:Creating a device", "create:android"}));
    EXPECT_TRUE(ops.saved.empty()) << "a failed creation saves nothing";
}

TEST_F(PairRunnerTest, ServicesCarryOverOnlyForTheSameSimulator) {
    ops.lean = {PairLean::Kind::alreadyLean, ""};
    start({sim, emu}, PairRecord{"sim:S", "avd:Old", true, false});
    EXPECT_TRUE(ops.saved.back().restoresIOSServices);
    ops.saved.clear();
    start({sim, emu}, PairRecord{"sim:Other", "avd:E", true, true});
    EXPECT_FALSE(ops.saved.back().restoresIOSServices);
}

TEST_F(PairRunnerTest, ARefusedAdmissionRestoresLeanAndSavesTheRecordInactive) {
    ops.failing = {"admit"};
    EXPECT_EQ(startFailure({sim, emu}), "admit failed");
    EXPECT_EQ(ops.calls.back(), "restore:sim:S") << "nothing was booted, so Lean comes off at once";
    EXPECT_EQ(ops.saved.back(), (PairRecord{"sim:S", "avd:E", false, false}));
}

TEST_F(PairRunnerTest, AFailedBootShutsDownOnlyWhatThisStartBooted) {
    // The simulator fails, the emulator boots as a Lean copy and was stopped before.
    ops.failing = {"boot:sim:S"};
    ops.leanCopy = "avd:E_obrisk_slim";
    EXPECT_EQ(startFailure({sim, emu}), "boot:sim:S failed");
    std::vector<std::string> tail(ops.calls.end() - 5, ops.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"letGo:sim:S", "shutDown:sim:S", "letGo:avd:E_obrisk_slim",
                                              "shutDown:avd:E_obrisk_slim", "restore:sim:S"}));
    EXPECT_EQ(ops.saved.back(), (PairRecord{"sim:S", "avd:E", false, false})) << "the planned id is stored";

    // Both already running: nothing to admit or shut down; services stay when Lean was not applied now.
    ops = ScriptedOps{};
    ops.failing = {"boot:avd:E"};
    ops.lean = {PairLean::Kind::stock, "running"};
    DeviceTarget runningSim = simulatorRow("S", "iPhone 16");
    DeviceTarget runningEmu = emulatorRow("E", "emulator-5554");
    EXPECT_EQ(startFailure({runningSim, runningEmu}), "boot:avd:E failed");
    EXPECT_TRUE(ops.admitted.empty());
    EXPECT_NE(std::find(ops.calls.begin(), ops.calls.end(), "admit"), ops.calls.end());
    for (const std::string& call : ops.calls) {
        EXPECT_FALSE(call.starts_with("shutDown") || call.starts_with("restore")) << call;
    }
    EXPECT_EQ(ops.saved.back(), (PairRecord{"sim:S", "avd:E", false, false}));
}

TEST_F(PairRunnerTest, AFailedShutdownKeepsLeanToBeTakenBack) {
    ops.failing = {"boot:avd:E", "shutDown:sim:S"};
    EXPECT_EQ(startFailure({sim, emu}), "boot:avd:E failed");
    EXPECT_EQ(ops.calls.back(), "shutDown:avd:E") << "one failed shutdown does not stop the next";
    EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(), "restore:sim:S"), 0);
    EXPECT_TRUE(ops.saved.back().restoresIOSServices);
    EXPECT_FALSE(ops.saved.back().isActive);
}

TEST_F(PairRunnerTest, AScreenThatDoesNotOpenIsOnlyAWarning) {
    ops.leanCopy = "avd:E_obrisk_slim";
    ops.failing = {"show:sim:S+avd:E_obrisk_slim"};
    PairOutcome outcome = start({sim, emu});
    EXPECT_EQ(outcome.warning, "show:sim:S+avd:E_obrisk_slim failed");
    EXPECT_EQ(outcome.record, (PairRecord{"sim:S", "avd:E_obrisk_slim", true, true}));
}

TEST_F(PairRunnerTest, AStopDecidesTheRecordByWhatShutDown) {
    struct Case {
        std::set<std::string> failing;
        bool restores;
        PairRecord stored;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases{
        {{"shutDown:sim:S"}, true, {"sim:S", "avd:E", true, true}, "shutDown:sim:S failed"},
        {{}, false, {"sim:S", "avd:E", false, false}, std::nullopt},
        {{"shutDown:avd:E"}, false, {"sim:S", "avd:E", false, true}, "shutDown:avd:E failed"},
        {{}, true, {"sim:S", "avd:E", false, false}, std::nullopt},
        {{"restore:sim:S"}, true, {"sim:S", "avd:E", true, false}, "restore:sim:S failed"},
        {{"shutDown:avd:E"}, true, {"sim:S", "avd:E", false, true}, "shutDown:avd:E failed"},
        {{"shutDown:avd:E", "restore:sim:S"}, true, {"sim:S", "avd:E", true, true}, "shutDown:avd:E failed"},
    };
    for (const Case& c : cases) {
        ops = ScriptedOps{};
        ops.failing = c.failing;
        PairRunner::Stopped stopped = loop.await(PairRunner::stop({"sim:S", "avd:E", c.restores, true}, ops));
        EXPECT_EQ(stopped.record, c.stored);
        EXPECT_EQ(ops.saved.back(), c.stored);
        EXPECT_EQ(stopped.failure ? std::optional(ops.describe(stopped.failure)) : std::nullopt, c.failure);
        EXPECT_EQ(std::vector<std::string>(ops.calls.begin(), ops.calls.begin() + 2),
                  (std::vector<std::string>{"letGo:sim:S", "letGo:avd:E"}));
        bool restoredTried =
            std::find(ops.calls.begin(), ops.calls.end(), "restore:sim:S") != ops.calls.end();
        EXPECT_EQ(restoredTried, c.restores && !c.failing.contains("shutDown:sim:S"));
    }
}

} // namespace
} // namespace obrisk
