// The relay server: which port it takes, how it stops, its event stream and its latency figures.
#include "SkarvoClient/SkarvoRelay.h"

#include "BoundedWait.h"
#include "LoopbackPorts.h"
#include "Runtime/Actor.h"
#include "SdkPeer.h"
#include "SkarvoClient/RelayFailure.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Runs the relay's coroutines on a pool of the test's own and blocks the test thread on each
// result through settled, so a start or stop that hangs throws after 30 s. The pool is a fixture
// member and therefore outlives the relays, which the tests hold as locals.
struct SkarvoRelayServer : ::testing::Test {
    ExecutorPool pool{2};
    std::shared_ptr<NetworkStore> store = std::make_shared<NetworkStore>();

    std::unique_ptr<SkarvoRelay> relay(PortRange ports) {
        SkarvoRelay::Configuration configuration;
        configuration.ports = ports;
        return std::make_unique<SkarvoRelay>(pool.executor(), configuration, store);
    }
    std::uint16_t start(SkarvoRelay& relay) {
        return testing::settled(submitTo(pool.executor(), relay.start()), "start");
    }
    void stop(SkarvoRelay& relay) { testing::settled(submitTo(pool.executor(), relay.stop()), "stop"); }
    // Turns the outcome of a start into text that can be compared with a RelayFailure message: its
    // description, or "" when it has none. "started" matches no failure text the tests expect.
    // Other exceptions, such as the timeout from settled, pass through and fail the test.
    std::string startFailure(SkarvoRelay& relay) {
        try {
            start(relay);
        } catch (const RelayFailure& failure) {
            return failure.errorDescription.value_or("");
        }
        return "started";
    }
};

TEST_F(SkarvoRelayServer, TheDefaultsAreTheHubPortAndTheRelayRange) {
    const SkarvoRelay::Configuration defaults("ios");
    EXPECT_EQ(defaults.hubPort, 8989);
    // Both ends belong to a PortRange, so this one spans 100 ports.
    EXPECT_EQ(defaults.ports, (PortRange{28989, 29088}));
    EXPECT_EQ(defaults.expectedPlatform, "ios");
    EXPECT_FALSE(defaults.expectsSimulator);
    EXPECT_FALSE(defaults.requiresMatchingIdentity);
}

TEST_F(SkarvoRelayServer, ATakenFirstPortGivesTheNextOne) {
    testing::TakenPorts taken = testing::TakenPorts::run(2);
    const PortRange ports = taken.range();
    // Both ports were held; letting go of the last one leaves the first taken, so the relay has to
    // step past a failed bind to succeed.
    taken.release(ports.last);
    auto server = relay(ports);
    EXPECT_EQ(start(*server), ports.last);
    testing::SdkPeer peer(ports.last); // really listening there, on the loopback
    EXPECT_FALSE(peer.error()) << peer.error().message();
    stop(*server);
}

TEST_F(SkarvoRelayServer, NoFreePortInTheRangeIsAClearFailure) {
    // Every port of the range is this test's own for as long as it runs.
    const testing::TakenPorts taken = testing::TakenPorts::run(3);
    EXPECT_EQ(startFailure(*relay(taken.range())), RelayFailure::noFreePort);

    const testing::TakenPorts one = testing::TakenPorts::run(1);
    EXPECT_EQ(startFailure(*relay(one.range())), RelayFailure::noFreePort) << "a range of one port";
}

TEST_F(SkarvoRelayServer, StopIsForGoodAndReleasesThePort) {
    const PortRange ports = testing::freePorts(1);
    auto server = relay(ports);
    EXPECT_EQ(start(*server), ports.first);
    stop(*server);
    EXPECT_EQ(testing::TakenPorts(ports).held(), 1U) << "the port is free again";
    // The port was just shown to be free, so this failure comes from the earlier stop and not from
    // a lack of ports.
    EXPECT_EQ(startFailure(*server), RelayFailure::stopped);
    // An empty result after 0 ms could also mean that no event is waiting yet; isFinished below
    // tells the end apart from that.
    EXPECT_EQ(server->events().waitNext(0ms), std::nullopt);
    EXPECT_TRUE(server->events().isFinished());

    auto never = relay(ports);
    stop(*never); // never started: returns at once
    EXPECT_TRUE(never->events().isFinished());
    EXPECT_EQ(startFailure(*never), RelayFailure::stopped);
    // The refused start must not have taken the port on its way to failing.
    EXPECT_EQ(testing::TakenPorts(ports).held(), 1U);
}

TEST(RelayEventStream, KeepsTheNewestUnreadAndDrainsAfterTheEnd) {
    RelayEventStream stream;
    // 300 events go in unread and the oldest give way: with "44" the first one left, 300 - 44 =
    // 256 remain. "late" comes after the end and is dropped, or it would be the last one read.
    for (int i = 0; i < 300; ++i) {
        stream.yield(RelayEvent::hubFailed(std::to_string(i)));
    }
    stream.finish();
    stream.yield(RelayEvent::hubFailed("late"));
    std::vector<std::string> read;
    while (auto event = stream.waitNext(0ms)) {
        read.push_back(event->text);
    }
    ASSERT_EQ(read.size(), RelayEventStream::capacity);
    EXPECT_EQ(read.front(), "44");
    EXPECT_EQ(read.back(), "299");
}

TEST(RelayEventStream, ASuspendedReaderGetsTheNextEventOrTheEnd) {
    ExecutorPool pool{1};
    RelayEventStream stream;
    auto first = submitTo(pool.executor(), stream.next());
    // Shows that the reader is waiting before anything is yielded, so the event has to wake it and
    // is not simply picked up from the buffer.
    EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);
    stream.yield(RelayEvent::closed(UUID::random()));
    EXPECT_EQ(testing::settled(std::move(first), "the event")->kind, RelayEvent::Kind::closed);
    auto second = submitTo(pool.executor(), stream.next());
    // Nothing waits for the second reader to suspend, so the end may come before or after it does;
    // both orders must give nullopt.
    stream.finish();
    EXPECT_EQ(testing::settled(std::move(second), "the end"), std::nullopt);
}

TEST(RelayLatency, SummaryAndTrimming) {
    VirtualClock clock;
    RelayLatency latency(clock);
    EXPECT_EQ(latency.summary(), RelayLatency::Summary{});
    for (int micros : {30, 10, 40, 20}) {
        // The virtual clock stands still, so each sample is exactly the given number of
        // microseconds old.
        latency.record(clock.now() - std::chrono::microseconds(micros));
    }
    // Sorted, the samples are 10, 20, 30, 40: the count is 4, the second figure is the upper of
    // the two middle values, and the largest is 40.
    EXPECT_EQ(latency.summary(), (RelayLatency::Summary{4, 30, 40, 40}));

    // Starts at 4 because four samples are already held, which fills the store exactly to its
    // limit without trimming.
    for (std::size_t i = 4; i < RelayLatency::sampleLimit; ++i) {
        latency.record(clock.now() - std::chrono::microseconds(1));
    }
    EXPECT_EQ(latency.summary().count, 8192);
    EXPECT_EQ(latency.summary().max, 40) << "the first samples are still there";
    // One sample past the limit drops the oldest half in one go: 8193 - 4096 = 4097. The first
    // four samples go with it, so the maximum falls from 40 to 2.
    latency.record(clock.now() - std::chrono::microseconds(2));
    EXPECT_EQ(latency.summary(), (RelayLatency::Summary{4097, 1, 1, 2})) << "the oldest 4096 went at once";
}

} // namespace
} // namespace obrisk
