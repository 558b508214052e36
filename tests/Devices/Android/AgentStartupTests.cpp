// The agent's output as its shell prints it (lines split anywhere by reads), the wait for its
// ready line on the virtual clock, the removal of forwards left by earlier sessions and the
// loopback connects.

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Android/Link/AgentOutput.h"
#include "Devices/Android/Link/AgentStartup.h"
#include "RunStep.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// What the output settles `ready` with after these reads (and whether it is settled before the end).
struct Scanned {
    std::optional<std::optional<std::string>> ready;
    bool restored = false;
};

Scanned scanReads(const std::vector<std::string>& reads, bool ended) {
    OneShot<std::optional<std::string>> ready;
    AgentOutput::Scan state;
    for (const auto& read : reads) {
        AgentOutput::scan(state, read, ready);
    }
    if (ended) {
        AgentOutput::scan(state, {}, ready, true);
        ready.settle(std::nullopt);
    }
    return {ready.peek(), state.restored};
}

TEST(AgentOutput, FindsTheReadyOrErrorLineWhereverReadsSplitIt) {
    using Line = std::optional<std::optional<std::string>>;
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        bool ended;
        Line ready;
        bool restored;
    };
    const Case cases[] = {
        {"split inside 'agent'",
         {"obrisk-ag", "ent ready 2\n"},
         false,
         std::optional<std::string>("obrisk-agent ready 2"),
         false},
        {"after the shell's warning",
         {"WARNING: linker: something\nobrisk-agent ready 2\n"},
         false,
         std::optional<std::string>("obrisk-agent ready 2"),
         false},
        {"an error first",
         {"obrisk-agent error runtime no display\nobrisk-agent ready 2\n"},
         false,
         std::optional<std::string>("obrisk-agent error runtime no display"),
         false},
        {"ready before error in one read",
         {"obrisk-agent ready 2\nobrisk-agent error runtime x\n"},
         false,
         std::optional<std::string>("obrisk-agent ready 2"),
         false},
        {"an error line cut by a read waits for its end",
         {"obrisk-agent error runtime no disp"},
         false,
         std::nullopt,
         false},
        {"an unterminated error line at the end",
         {"obrisk-agent error runtime no disp"},
         true,
         std::optional<std::string>("obrisk-agent error runtime no disp"),
         false},
        {"nothing but noise, ended", {"/system/bin/sh: oops\n"}, true, std::optional<std::string>(), false},
        {"restored split over reads long after ready",
         {"obrisk-agent ready 2\n", std::string(5000, 'x') + "\nobrisk-agent rest", "ored\n"},
         true,
         std::optional<std::string>("obrisk-agent ready 2"),
         true},
        {"a prefix only in the middle of a line",
         {"note: obrisk-agent ready 2\n"},
         true,
         std::optional<std::string>(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scanned scanned = scanReads(c.reads, c.ended);
        EXPECT_EQ(scanned.ready, c.ready);
        EXPECT_EQ(scanned.restored, c.restored);
    }
}

TEST(AgentOutput, KeepsLittleOnceReady) {
    OneShot<std::optional<std::string>> ready;
    AgentOutput::Scan state;
    AgentOutput::scan(state, "obrisk-agent ready 2\n", ready);
    for (int i = 0; i < 100; ++i) {
        AgentOutput::scan(state, std::string(1000, 'v'), ready);
    }
    EXPECT_LE(state.buffer.size(), AgentOutput::keptAfterReady);
}

// The reader on a real pipe, and the wait's outcomes.
struct PipeOutput {
    int fds[2] = {-1, -1};
    std::unique_ptr<AgentOutput> output;
    PipeOutput() {
        EXPECT_EQ(::pipe(fds), 0);
        output = std::make_unique<AgentOutput>(OwnedDescriptor(fds[0]));
    }
    void write(std::string_view text) {
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    }
    void end() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    ~PipeOutput() {
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
    }
};

std::string failureOfWait(const AgentOutput& output, Clock& clock) {
    try {
        testing::runStep(output.waitForReady(clock));
        return "";
    } catch (const BackendFailure& failure) {
        return failure.what();
    }
}

TEST(AgentOutput, WaitingForReady) {
    VirtualClock clock;
    {
        PipeOutput pipe;
        pipe.write("obrisk-agent ready 2\n");
        EXPECT_EQ(failureOfWait(*pipe.output, clock), "");
        pipe.write("obrisk-agent restored\n");
        pipe.end();
        EXPECT_TRUE(pipe.output->ended.wait());
    }
    {
        PipeOutput pipe;
        pipe.write("obrisk-agent error unsupported_api no input manager\n");
        EXPECT_EQ(failureOfWait(*pipe.output, clock), "unsupported_api no input manager");
        pipe.end();
        EXPECT_FALSE(pipe.output->ended.wait());
    }
    {
        PipeOutput pipe;
        pipe.write("obrisk-agent error\n");
        EXPECT_EQ(failureOfWait(*pipe.output, clock), "");
    }
    {
        // The output ends first: no need to wait out the twenty seconds.
        PipeOutput pipe;
        pipe.end();
        EXPECT_EQ(failureOfWait(*pipe.output, clock), "The Android agent exited before it was ready.");
    }
    {
        // Silence: the wait ends when the virtual clock passes twenty seconds.
        PipeOutput pipe;
        std::string failure;
        std::thread waiter([&] { failure = failureOfWait(*pipe.output, clock); });
        clock.waitForSleepers(1);
        clock.advance(19s);
        EXPECT_EQ(clock.sleeperCount(), 1u);
        clock.advance(1s);
        waiter.join();
        EXPECT_EQ(failure, "The Android agent didn't start in time.");
    }
}

TEST(AgentStartup, RemovesOnlyTheAgentsForwardsOfThisPhone) {
    AdbRoutes routes;
    routes.set({"192.168.1.20:5555", AdbLink::wifi}, "PHONE1");
    std::vector<std::vector<std::string>> ran;
    AdbCommands::Run adb = [&](std::vector<std::string> arguments,
                               Clock::Duration limit) -> boost::asio::awaitable<std::string> {
        EXPECT_EQ(limit, AgentStartup::adbLimit);
        ran.push_back(arguments);
        if (arguments[0] == "forward") {
            co_return "PHONE1 tcp:41235 localabstract:obrisk_0a1b2c3d_video\n"
                      "PHONE1 tcp:41236 localabstract:chrome_devtools_remote\n"
                      "OTHER tcp:41237 localabstract:obrisk_0a1b2c3d_video\n"
                      "192.168.1.20:5555 tcp:41238 localabstract:obrisk_ffffffff_control\n"
                      "PHONE1  tcp:41239   localabstract:obrisk_12345678_control\n"
                      "PHONE1 tcp:41240\n\n";
        }
        if (arguments[4] == "tcp:41235") {
            throw std::runtime_error("adb: error: listener 'tcp:41235' not found");
        }
        co_return "";
    };
    testing::runStep(AgentStartup::removeOrphanedForwards("PHONE1", adb, routes));
    const std::vector<std::vector<std::string>> expected{
        {"forward", "--list"},
        {"-s", "PHONE1", "forward", "--remove", "tcp:41235"},
        {"-s", "192.168.1.20:5555", "forward", "--remove", "tcp:41238"},
        {"-s", "PHONE1", "forward", "--remove", "tcp:41239"},
    };
    EXPECT_EQ(ran, expected);

    // A listing that fails removes nothing and fails nothing.
    ran.clear();
    AdbCommands::Run failing = [&](std::vector<std::string> arguments,
                                   Clock::Duration) -> boost::asio::awaitable<std::string> {
        ran.push_back(arguments);
        throw std::runtime_error("adb: no devices");
        co_return "";
    };
    testing::runStep(AgentStartup::removeOrphanedForwards("PHONE1", failing, routes));
    EXPECT_EQ(ran.size(), 1u);
}

TEST(AgentStartup, ConnectsTheLoopbackEnds) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    {
        OwnedDescriptor connected = AgentStartup::connectLoopback(port);
        EXPECT_TRUE(connected);
    }
    ::close(listener); // nothing listens there now
    int before = ::dup(0);
    ::close(before);
    try {
        AgentStartup::connectLoopback(port);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const BackendFailure& failure) {
        EXPECT_STREQ(failure.what(), "Could not reach the Android agent.");
    }
    int after = ::dup(0);
    ::close(after);
    EXPECT_EQ(after, before) << "the refused socket is closed";
}

} // namespace
} // namespace obrisk
