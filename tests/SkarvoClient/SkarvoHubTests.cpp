// The hub probe against real sockets: nothing listening, a silent TCP service, and the stand-in hub in
// its moods. Time limits run on a virtual clock, advanced only once the probe is known to be waiting.
#include "SkarvoClient/SkarvoHub.h"

#include "BoundedWait.h"
#include "Runtime/Actor.h"
#include "StandInHub.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::StandInHub;

// A loopback port that nothing listens on (taken and released again).
std::uint16_t unusedPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

struct SkarvoHubProbe : ::testing::Test {
    ExecutorPool pool{2};
    VirtualClock clock;

    std::future<SkarvoHubStatus> check(std::uint16_t port) {
        return submitTo(pool.executor(), SkarvoHub::check(pool.executor(), port, clock));
    }
    static SkarvoHubStatus wrong(std::uint16_t port) {
        return SkarvoHubStatus::wrongService("Port " + std::to_string(port) +
                                             " answered, but not as Skarvo.");
    }
};

TEST_F(SkarvoHubProbe, NothingListeningIsAbsentAtOnce) {
    const auto port = unusedPort();
    EXPECT_FALSE(testing::settled(
        submitTo(pool.executor(), SkarvoHub::isListening(pool.executor(), port, clock)), "the TCP check"));
    EXPECT_EQ(testing::settled(check(port), "the probe"), SkarvoHubStatus::absent());
    EXPECT_EQ(clock.sleeperCount(), 0U) << "a refused connection leaves no timer behind";
}

TEST_F(SkarvoHubProbe, TheHubAnswersTheHelloWithItsTargets) {
    StandInHub hub("hub");
    ASSERT_NE(hub.port(), 0);
    EXPECT_EQ(testing::settled(check(hub.port()), "the probe"), SkarvoHubStatus::running());
    EXPECT_TRUE(hub.printed(std::string("FRAME ") + std::string(BridgeFrames::probeHello) + "\n"))
        << "the hello goes out byte for byte: " << hub.printed();
}

TEST_F(SkarvoHubProbe, TargetsAfterTwoUnrelatedMessagesStillCount) {
    StandInHub hub("noise");
    EXPECT_EQ(testing::settled(check(hub.port()), "the probe"), SkarvoHubStatus::running());
}

TEST_F(SkarvoHubProbe, ClosedRightAfterTheHelloIsAWrongService) {
    StandInHub hub("close");
    EXPECT_EQ(testing::settled(check(hub.port()), "the probe"), wrong(hub.port()));
}

TEST_F(SkarvoHubProbe, ASilentTcpServiceIsAWrongServiceOnceTwoSecondsPass) {
    StandInHub hub("tcp");
    auto status = check(hub.port());
    // The second connection is the WebSocket's; by then only the answer's time limit runs.
    ASSERT_TRUE(hub.printedMore("CONNECT", 1)) << hub.printed();
    clock.waitForSleepers(1);
    EXPECT_EQ(status.wait_for(50ms), std::future_status::timeout) << "nothing decides before the limit";
    clock.advance(SkarvoHub::answerLimit - 1ms);
    EXPECT_EQ(status.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(testing::settled(std::move(status), "the probe"), wrong(hub.port()));
}

TEST_F(SkarvoHubProbe, TargetsInAMessageOfTwoMebibytesAreNotSearched) {
    StandInHub hub("big");
    auto status = check(hub.port());
    // The pong comes only from a reader that has read past the big message and waits for the next.
    ASSERT_TRUE(hub.printed("PONG\n")) << hub.printed();
    EXPECT_EQ(status.wait_for(0ms), std::future_status::timeout)
        << "the big message was taken for the targets";
    clock.waitForSleepers(1);
    clock.advance(SkarvoHub::answerLimit);
    EXPECT_EQ(testing::settled(std::move(status), "the probe"), wrong(hub.port()));
}

} // namespace
} // namespace obrisk
