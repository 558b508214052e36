// The device's working folders: which names are traces, the checked removal of one, and the sweep
// that stops a session's processes before removing its folder, against a scripted bridge (time on
// the virtual clock).

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Link/AgentStartup.h"
#include "Devices/Android/Link/AgentTraces.h"
#include "Devices/Common/Tools.h"
#include "RunStep.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// A bridge that answers by the command's words after "-s <serial>": its standard output, or a
// status other than 0. Every run is recorded.
struct ScriptedBridge {
    struct Answer {
        std::string out;
        int status = 0;
    };
    std::map<std::string, std::vector<Answer>> answers; // command -> answers in turn (the last repeats)
    std::vector<std::string> ran;

    AdbCommands::Run run() {
        return [this](std::vector<std::string> arguments,
                      Clock::Duration limit) -> boost::asio::awaitable<std::string> {
            EXPECT_EQ(limit, AgentTraces::commandLimit);
            std::string command;
            for (std::size_t i = 2; i < arguments.size(); ++i) {
                command += (i > 2 ? " " : "") + arguments[i];
            }
            ran.push_back(command);
            Answer answer;
            if (auto found = answers.find(command); found != answers.end()) {
                answer = found->second.front();
                if (found->second.size() > 1) {
                    found->second.erase(found->second.begin());
                }
            }
            if (answer.status != 0) {
                throw Tools::Failure("adb", answer.status, answer.out, false);
            }
            co_return answer.out;
        };
    }
};

const std::string listing = "shell " + std::string(AgentTraces::sweepScript);

TEST(AgentTraces, NamesThatAreTraces) {
    const std::vector<std::string> expected{"/data/local/tmp/obrisk-0123abcd",
                                            "/data/local/tmp/obrisk-xfer-0123ABCD"};
    EXPECT_EQ(
        AgentTraces::directories("/data/local/tmp/obrisk-0123abcd\n/data/local/tmp/obrisk-0123abc\n"
                                 "/data/local/tmp/obrisk-0123abcde\r\n/data/local/tmp/obrisk-0123abcg\n"
                                 "/data/local/tmp/obrisk-xfer-0123ABCD\n/data/local/tmp/obrisk-0123abcd/\n"
                                 " /data/local/tmp/obrisk-0123abcd\n/data/local/tmp/obrisk-xfer-0123abc"),
        expected);
    EXPECT_EQ(
        AgentTraces::directories(
            "/data/local/tmp/obrisk-aaaaaaaa\xe2\x80\xa8/data/local/tmp/obrisk-bbbbbbbb"),
        (std::vector<std::string>{"/data/local/tmp/obrisk-aaaaaaaa", "/data/local/tmp/obrisk-bbbbbbbb"}));
}

TEST(AgentTraces, RemovesOnlyExactlyOneTrace) {
    for (const char* refused : {"/data/local/tmp/obrisk-0a1b2c3d\n",
                                "/data/local/tmp/obrisk-0a1b2c3d\n/data/local/tmp/obrisk-0a1b2c3e",
                                "/data/local/tmp/obrisk-0a1b2c3d/", "/data/local/tmp", "/"}) {
        SCOPED_TRACE(refused);
        ScriptedBridge bridge;
        try {
            testing::runStep(AgentTraces::remove("PHONE1", refused, bridge.run()));
            ADD_FAILURE() << "removed";
        } catch (const BackendFailure& failure) {
            EXPECT_EQ(failure.kind(), BackendFailure::Kind::cleanupUnconfirmed);
            EXPECT_STREQ(failure.what(), "The Android cleanup path is not a Obrisk session directory.");
        }
        EXPECT_TRUE(bridge.ran.empty());
    }
    ScriptedBridge bridge;
    testing::runStep(AgentTraces::remove("PHONE1", "/data/local/tmp/obrisk-xfer-0a1b2c3d", bridge.run()));
    EXPECT_EQ(bridge.ran, std::vector<std::string>{"shell rm -rf /data/local/tmp/obrisk-xfer-0a1b2c3d"});
}

TEST(AgentTraces, SweepStopsSessionsThenRemovesTheirFolders) {
    VirtualClock clock;
    {
        ScriptedBridge clean;
        testing::runStep(AgentTraces::sweep("PHONE1", clean.run(), clock));
        EXPECT_EQ(clean.ran, std::vector<std::string>{listing}) << "a clean device: one listing";
    }
    ScriptedBridge bridge;
    bridge.answers[listing] = {{"/data/local/tmp/obrisk-xfer-0123abcd\n/data/local/tmp/obrisk-0a1b2c3d\n"}};
    bridge.answers["shell pkill -f -- '[-]-sid=0a1b2c3d'"] = {{"", 1}};
    bridge.answers["shell pgrep -f -- '[-]-sid=0a1b2c3d'"] = {{"", 1}};
    testing::runStep(AgentTraces::sweep("PHONE1", bridge.run(), clock));
    const std::vector<std::string> expected{
        listing,
        "shell rm -rf /data/local/tmp/obrisk-xfer-0123abcd",
        "shell pkill -f -- '[-]-sid=0a1b2c3d'",
        "shell pgrep -f -- '[-]-sid=0a1b2c3d'",
        "shell rm -rf /data/local/tmp/obrisk-0a1b2c3d",
    };
    EXPECT_EQ(bridge.ran, expected);

    // A pkill that fails otherwise than "nothing matched" ends the sweep with its failure.
    ScriptedBridge failing;
    failing.answers[listing] = {{"/data/local/tmp/obrisk-0a1b2c3d\n"}};
    failing.answers["shell pkill -f -- '[-]-sid=0a1b2c3d'"] = {{"pkill: permission denied", 2}};
    EXPECT_THROW(testing::runStep(AgentTraces::sweep("PHONE1", failing.run(), clock)), Tools::Failure);
    EXPECT_EQ(failing.ran.size(), 2u);
}

TEST(AgentTraces, ASurvivingAgentKeepsItsFolder) {
    VirtualClock clock;
    ScriptedBridge bridge;
    bridge.answers[listing] = {{"/data/local/tmp/obrisk-0a1b2c3d\n/data/local/tmp/obrisk-0a1b2c3e\n"}};
    // pkill matched; the process stays for every check.
    std::exception_ptr failure;
    std::thread sweeping([&] {
        try {
            testing::runStep(AgentTraces::sweep("PHONE1", bridge.run(), clock));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    for (int pause = 0; pause < AgentTraces::stopChecks - 1; ++pause) {
        clock.waitForSleepers(1);
        clock.advance(AgentTraces::stopCheckPause);
    }
    sweeping.join();
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const BackendFailure& stale) {
        EXPECT_EQ(stale.kind(), BackendFailure::Kind::cleanupUnconfirmed);
        EXPECT_STREQ(stale.what(), "A stale Android agent is still running; its files are retained.");
    }
    EXPECT_EQ(std::count(bridge.ran.begin(), bridge.ran.end(), "shell pgrep -f -- '[-]-sid=0a1b2c3d'"),
              AgentTraces::stopChecks);
    EXPECT_EQ(std::count_if(bridge.ran.begin(), bridge.ran.end(),
                            [](const std::string& command) { return command.starts_with("shell rm"); }),
              0)
        << "neither folder is removed";
}

// While the app quits, a session's process that outlives its pkill is not waited for: the sweep ends
// at the first check, as for one that survived every check, and its folder stays.
TEST(AgentStartup, OrphanedTracesLeftWhileTheAppQuitsWaitForNoSurvivor) {
    VirtualClock clock;
    AdbRoutes routes;
    ScriptedBridge bridge;
    bridge.answers[listing] = {{"/data/local/tmp/obrisk-0a1b2c3d\n"}};
    AdbCommands::Run adb = [&](std::vector<std::string> arguments,
                               Clock::Duration limit) -> boost::asio::awaitable<std::string> {
        if (arguments[0] == "forward") {
            co_return "";
        }
        co_return co_await bridge.run()(std::move(arguments), limit);
    };
    std::stop_source quitting;
    quitting.request_stop();
    try {
        testing::runStep(
            AgentStartup::removeOrphanedTraces("PHONE1", adb, clock, routes, quitting.get_token()));
        ADD_FAILURE() << "the survivor was not reported";
    } catch (const BackendFailure& failure) {
        EXPECT_EQ(failure.kind(), BackendFailure::Kind::cleanupUnconfirmed);
        EXPECT_STREQ(failure.what(), "Stale Android session cleanup could not be confirmed: A stale Android "
                                     "agent is still running; its files are retained.");
    }
    EXPECT_EQ(std::count(bridge.ran.begin(), bridge.ran.end(), "shell pgrep -f -- '[-]-sid=0a1b2c3d'"), 1);
    EXPECT_EQ(std::count_if(bridge.ran.begin(), bridge.ran.end(),
                            [](const std::string& command) { return command.starts_with("shell rm"); }),
              0);
}

TEST(AgentStartup, OrphanedTracesOfAPhoneThatIsGoneAreNoFailure) {
    VirtualClock clock;
    AdbRoutes routes;
    struct Case {
        const char* listingFailure;
        std::optional<std::string> thrown;
    };
    const Case cases[] = {
        {"adb: device 'PHONE1' not found", std::nullopt},
        {"error: closed",
         "Stale Android session cleanup could not be confirmed: adb exited 1: error: closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listingFailure);
        ScriptedBridge bridge;
        bridge.answers[listing] = {{c.listingFailure, 1}};
        // The forward listing goes through the same bridge without "-s": its limit is the startup's.
        AdbCommands::Run adb = [&](std::vector<std::string> arguments,
                                   Clock::Duration limit) -> boost::asio::awaitable<std::string> {
            if (arguments[0] == "forward") {
                co_return "";
            }
            co_return co_await bridge.run()(std::move(arguments), limit);
        };
        std::optional<std::string> thrown;
        try {
            testing::runStep(AgentStartup::removeOrphanedTraces("PHONE1", adb, clock, routes));
        } catch (const BackendFailure& failure) {
            EXPECT_EQ(failure.kind(), BackendFailure::Kind::cleanupUnconfirmed);
            thrown = failure.what();
        }
        EXPECT_EQ(thrown, c.thrown);
    }
}

} // namespace
} // namespace obrisk
