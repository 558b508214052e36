// Taking an agent session apart against a scripted bridge: forwards removed on any transport or
// looked up when none took, the session folder, and the doubt that remains settled by the agent's
// own end or by the phone leaving the bridge (pauses on the virtual clock).

#include "Devices/Android/Link/AgentCleanup.h"
#include "RunStep.h"
#include "ScriptedAdb.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using AgentCleanup::Failure;

using CleanupBridge = testing::ScriptedAdb;

TEST(AgentCleanup, RemovesForwardsOnAnyTransportAndTheFolder) {
    VirtualClock clock;
    AdbRoutes routes;
    routes.set({"10.0.0.5:5555", AdbLink::wifi}, "PHONE1");
    const std::string folder = "/data/local/tmp/obrisk-0a1b2c3d";
    struct Case {
        const char* name;
        std::map<std::string, std::vector<std::optional<std::string>>> answers;
        std::optional<std::string> folder;
        std::vector<std::uint16_t> ports;
        Failure failure;
        std::size_t commands;
    };
    const std::optional<std::string> fails;
    const Case cases[] = {
        {"nothing to remove", {}, std::nullopt, {}, std::nullopt, 0},
        {"one transport took it: no lookup",
         {{"-s 10.0.0.5:5555 forward --remove tcp:5000", {fails}}},
         folder,
         {5000},
         std::nullopt,
         3},
        {"none took it, the list no longer has it (50001 is another port)",
         {{"-s 10.0.0.5:5555 forward --remove tcp:5000", {fails}},
          {"-s PHONE1 forward --remove tcp:5000", {fails}},
          {"forward --list", {"PHONE1 tcp:50001 localabstract:obrisk_0a1b2c3d_video\n"}}},
         std::nullopt,
         {5000},
         std::nullopt,
         3},
        {"none took it and the list cannot be read",
         {{"-s 10.0.0.5:5555 forward --remove tcp:5000", {fails}},
          {"-s PHONE1 forward --remove tcp:5000", {fails}},
          {"forward --list", {fails}}},
         std::nullopt,
         {5000},
         "An adb forward couldn't be removed.",
         3},
        {"the folder stays",
         {{"-s PHONE1 shell rm -rf " + folder, {fails}}},
         folder,
         {},
         "The agent's files couldn't be removed from the device.",
         1},
        {"both fail: the forward's sentence",
         {{"-s 10.0.0.5:5555 forward --remove tcp:5000", {fails}},
          {"-s PHONE1 forward --remove tcp:5000", {fails}},
          {"forward --list", {"PHONE1 tcp:5000 localabstract:obrisk_0a1b2c3d_video\n"}},
          {"-s PHONE1 shell rm -rf " + folder, {fails}}},
         folder,
         {5000},
         "An adb forward couldn't be removed.",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CleanupBridge bridge;
        bridge.answers = c.answers;
        Failure failure = testing::runStep(
            AgentCleanup::removeTraces("PHONE1", c.folder, c.ports, bridge.run(), routes), &clock);
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(bridge.ran.size(), c.commands);
    }
}

TEST(AgentCleanup, ADoubtIsSettledOnlyByWhatThePhoneShows) {
    VirtualClock clock;
    AdbRoutes routes;
    const Failure sentence = "The Android agent had to be stopped, so its changes to the device may remain.";
    const std::optional<std::string> fails;
    {
        CleanupBridge bridge;
        EXPECT_EQ(testing::runStep(AgentCleanup::stillInDoubt(std::nullopt, "PHONE1", nullptr, true,
                                                              bridge.run(), clock, routes),
                                   &clock),
                  std::nullopt);
        EXPECT_TRUE(bridge.ran.empty());
    }
    {
        // The agent said restoring failed: the doubt stands, nothing is asked.
        AgentShellOutcome shell{"PHONE1", "0a1b2c3d", {}, {}};
        shell.reportedFailure.settle(true);
        CleanupBridge bridge;
        EXPECT_EQ(testing::runStep(AgentCleanup::stillInDoubt(sentence, "PHONE1", &shell, true, bridge.run(),
                                                              clock, routes),
                                   &clock),
                  sentence);
        EXPECT_TRUE(bridge.ran.empty());
    }
    {
        // The agent ended by itself and no process of its session is left.
        AgentShellOutcome shell{"PHONE1", "0a1b2c3d", {}, {}};
        shell.exitedByItself.settle(true);
        CleanupBridge bridge;
        const std::string check = "-s PHONE1 shell ps -A -o ARGS | grep '[-]-sid=0a1b2c3d'; echo done";
        bridge.answers[check] = {"app_process / local.obrisk.agent.Main --sid=0a1b2c3d\ndone\n", "\ndone\n"};
        EXPECT_EQ(testing::runStep(AgentCleanup::stillInDoubt(sentence, "PHONE1", &shell, true, bridge.run(),
                                                              clock, routes),
                                   &clock),
                  std::nullopt);
        EXPECT_EQ(bridge.ran, (std::vector<std::string>{check, check}));
    }
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> lists;
        Failure failure;
        std::size_t polls;
    };
    const std::string listed = "List of devices attached\nPHONE1\tdevice\n";
    const std::string offline = "List of devices attached\nPHONE1\toffline\n";
    const std::string absent = "List of devices attached\nOTHER\tdevice\n";
    const Case cases[] = {
        {"absent three times in a row", {listed, absent, absent, absent}, std::nullopt, 4},
        {"a failed list restarts the count",
         {absent, absent, fails, absent, absent, absent},
         std::nullopt,
         6},
        {"offline still counts as present", {offline}, sentence, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CleanupBridge bridge;
        bridge.answers["devices"] = c.lists;
        EXPECT_EQ(testing::runStep(AgentCleanup::stillInDoubt(sentence, "PHONE1", nullptr, true, bridge.run(),
                                                              clock, routes),
                                   &clock),
                  c.failure);
        EXPECT_EQ(bridge.ran.size(), c.polls);
    }
    {
        // The app quits: the phone's leaving is not waited for, and the doubt stands.
        CleanupBridge bridge;
        bridge.answers["devices"] = {absent, absent, absent};
        std::stop_source quitting;
        quitting.request_stop();
        EXPECT_EQ(testing::runStep(AgentCleanup::stillInDoubt(sentence, "PHONE1", nullptr, true, bridge.run(),
                                                              clock, routes, quitting.get_token()),
                                   &clock),
                  sentence);
        EXPECT_TRUE(bridge.ran.empty());
    }
}

} // namespace
} // namespace obrisk
