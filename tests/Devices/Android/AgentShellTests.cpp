// The local shell hosting the agent: a real child with both outputs on one pipe and its end
// watched, and the agent's end read from its exit and output (the decision table on settled
// latches, the escalation from waiting to killing against real children).

#include "Devices/Android/Link/AgentCleanup.h"
#include "RunStep.h"
#include "ScriptedAdb.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// A bridge that records its commands and succeeds.
using ShellBridge = testing::ScriptedAdb;

// The agent's local shell as the session starts it: both outputs on one pipe, read here.
struct LocalShell {
    std::shared_ptr<ChildProcess> child;
    OwnedDescriptor output;
};

LocalShell spawnShell(std::string program, std::vector<std::string> arguments) {
    auto child = std::make_shared<ChildProcess>(ChildProcess::Launch{.executable = std::move(program),
                                                                     .arguments = std::move(arguments),
                                                                     .output = ChildProcess::Output::merged});
    OwnedDescriptor output = child->takeOutput();
    return {std::move(child), std::move(output)};
}

std::string readShellOutput(int fd) {
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

TEST(AgentShell, TheLocalShellSharesOnePipeForBothOutputsAndReportsItsEnd) {
    auto [child, output] = spawnShell("/bin/sh", {"-c", "echo out; echo err >&2; read line; exit 3"});
    EXPECT_EQ(readShellOutput(output.get()), "out\nerr\n") << "input is the null device";
    EXPECT_EQ(child->exit().wait(), (AgentExit{3, false}));

    auto [sleeper, quiet] = spawnShell("/bin/sleep", {"60"});
    sleeper->signal(SIGTERM);
    EXPECT_EQ(sleeper->exit().wait(), (AgentExit{SIGTERM, true}));
    sleeper->signal(SIGKILL); // reaped: reaches nobody

    try {
        spawnShell("/nonexistent/adb", {});
        ADD_FAILURE() << "spawned a missing program";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

// An agent shell whose exit is `exit` and whose output said `said`, closed when `closes`.
struct EndedShell {
    AgentShell shell;
    OwnedDescriptor writing;

    EndedShell(std::optional<AgentExit> exit, const std::string& said, bool closes) {
        auto [reading, writer] = OwnedDescriptor::pipe();
        shell.serial = "PHONE1";
        shell.sid = "0a1b2c3d";
        shell.output = std::make_shared<AgentOutput>(std::move(reading));
        EXPECT_EQ(::write(writer.get(), said.data(), said.size()), static_cast<ssize_t>(said.size()));
        if (closes) {
            writer.reset();
            shell.output->ended.wait(); // the reader has seen the end before the shell is ended
        }
        writing = std::move(writer);
        if (exit) {
            shell.exit.settle(*exit);
        }
    }
};

TEST(AgentShell, TheAgentsEndIsReadFromItsExitAndItsOutput) {
    const std::string restored = "obrisk-agent ready\nobrisk-agent restored\n";
    auto sentence = [](int status) {
        return "The Android agent couldn't confirm it restored the device (exit " + std::to_string(status) +
               ").";
    };
    struct Case {
        const char* name;
        AgentExit exit;
        std::string said;
        bool closes;
        std::optional<std::string> result;
        bool reportedFailure;
        bool exitedByItself;
    };
    const Case cases[] = {
        {"restored, 0", {0, false}, restored, true, std::nullopt, false, false},
        {"restored, 1", {1, false}, restored, true, std::nullopt, false, false},
        {"restored, 3: the agent failed to restore", {3, false}, restored, true, sentence(3), true, false},
        {"restored, 255: the shell ended by itself",
         {255, false},
         restored,
         true,
         sentence(255),
         false,
         true},
        {"restored, another status", {7, false}, restored, true, sentence(7), false, false},
        {"restored, signalled 3", {3, true}, restored, true, sentence(3), false, false},
        {"output ended without restored, 0",
         {0, false},
         "obrisk-agent ready\n",
         true,
         sentence(0),
         false,
         false},
        {"output not ended, 3", {3, false}, restored, false, sentence(3), true, false},
        {"output not ended, 255", {255, false}, "", false, sentence(255), false, true},
        {"output not ended, signalled 3", {3, true}, "", false, sentence(3), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        ShellBridge bridge;
        EndedShell ended(c.exit, c.said, c.closes);
        EXPECT_EQ(testing::runStep(ended.shell.end(5s, bridge.run(), clock), &clock), c.result);
        EXPECT_EQ(ended.shell.reportedFailure.peek(), c.reportedFailure);
        EXPECT_EQ(ended.shell.exitedByItself.peek(), c.exitedByItself);
        EXPECT_TRUE(bridge.ran.empty());
    }
}

TEST(AgentShell, AnAgentThatDoesNotEndIsKilledAndStoppedOnThePhone) {
    VirtualClock clock;
    ShellBridge bridge;
    // Deaf to SIGTERM, so only the kill ends it.
    auto [child, output] = spawnShell("/bin/sh", {"-c", "trap '' TERM; echo waiting; exec sleep 600"});
    char said[8];
    ASSERT_EQ(::read(output.get(), said, sizeof said), 8);
    AgentShell shell;
    shell.serial = "PHONE1";
    shell.sid = "0a1b2c3d";
    shell.process = child;
    shell.exit = child->exit();
    shell.output = std::make_shared<AgentOutput>(std::move(output));
    EXPECT_EQ(testing::runStep(shell.end(5s, bridge.run(), clock), &clock),
              "The Android agent had to be stopped, so its changes to the device may remain.");
    EXPECT_EQ(shell.exit.wait(), (AgentExit{SIGKILL, true}));
    EXPECT_EQ(shell.reportedFailure.peek(), false);
    EXPECT_EQ(shell.exitedByItself.peek(), false);
    EXPECT_EQ(bridge.ran, std::vector<std::string>{"-s PHONE1 shell pkill -f -- --sid=0a1b2c3d"});

    // An agent that ends by itself within the patience is not stopped.
    auto [own, ownOutput] = spawnShell("/bin/sh", {"-c", "echo obrisk-agent restored; exit 1"});
    AgentShell ending;
    ending.process = own;
    ending.exit = own->exit();
    ending.output = std::make_shared<AgentOutput>(std::move(ownOutput));
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, ending.end(60s, bridge.run()), boost::asio::use_future);
    io.run();
    EXPECT_EQ(result.get(), std::nullopt);
    EXPECT_EQ(bridge.ran.size(), 1u);
}

} // namespace
} // namespace obrisk
