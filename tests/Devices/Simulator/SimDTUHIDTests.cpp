/*
 * Checks how SimDTUHID opens its route to the simulator's input service and how it waits for
 * barriers. Opening looks up the service's port, connects to it and waits for a first barrier, and
 * the tests break each of these steps in turn. Time is virtual, so the waits of 4 and 2 seconds
 * pass only when the clock is advanced.
 */
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "SimInputFixture.h"
#include "VirtualTime.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct DTUHIDFixture : testing::Test, SimInputWorld {
    VirtualClock clock;

    // The constructor blocks on the first barrier, so the clock is advanced while it runs;
    // otherwise a silent service would hold it for good.
    std::unique_ptr<SimDTUHID> open() {
        return runAdvancing(
            clock, [&] { return std::make_unique<SimDTUHID>(SimDeviceCalls(device, platform), 4s, clock); });
    }
    // Gives the outcome as text. The "control: " prefix marks a ControlError, so a test also sees
    // which type was thrown.
    std::string openFailure() {
        try {
            open();
        } catch (const BackendFailure& failure) {
            return failure.message();
        } catch (const ControlError& error) {
            return "control: " + error.reason();
        }
        return "opened";
    }
};

TEST_F(DTUHIDFixture, OpensAfterTheFirstBarrierIsAnswered) {
    auto route = open();
    EXPECT_TRUE(connection->isActive());
    EXPECT_EQ(connection->barrierCount(), 1);
    EXPECT_TRUE(connection->sent().empty());
    EXPECT_EQ(*device->argumentsOf(SimDeviceMethod::lookup)[0][0].asText(), SimDTUHID::digitizerFeature);
    connection->fireEvent(SimMessageConnection::Event::interrupted);
    connection->fireEvent(SimMessageConnection::Event::other);
    // Two events were fired, but only the interruption counts.
    EXPECT_EQ(route->interruptions(), 1);
    route.reset();
    EXPECT_TRUE(connection->isCancelled());
}

TEST_F(DTUHIDFixture, OpeningFailsWithTheReasonOfEachMissingPiece) {
    platform.setDirectInputRoute(false);
    EXPECT_EQ(openFailure(), "This simulator runtime has no route to the simulator's input service.");
    // Without the route, opening gives up before it asks for a connection.
    EXPECT_EQ(platform.connectionRequests(), 0);
    platform.setDirectInputRoute(true);

    device->returns(SimDeviceMethod::lookup, SimValue(0), "No such service");
    EXPECT_EQ(openFailure(),
              std::string("control: No ") + SimDTUHID::digitizerFeature + ": No such service.");
    // A port was found this time, but no connection is set up under it.
    device->returns(SimDeviceMethod::lookup, SimValue(99));
    EXPECT_EQ(openFailure(), "The simulator's input service couldn't be reached.");
}

// An error reply fails the opening just as silence does once 4 seconds have passed.
TEST_F(DTUHIDFixture, AnUnansweredOrFailedFirstBarrierFailsTheOpening) {
    connection->setReplies(FakeMessageConnection::Barrier::fail);
    EXPECT_EQ(openFailure(), "The simulator's input service didn't answer.");
    EXPECT_TRUE(connection->isCancelled());

    // The first connection is cancelled by now, so the silent case needs its own.
    auto silent = std::make_shared<FakeMessageConnection>();
    silent->setReplies(FakeMessageConnection::Barrier::silent);
    platform.setConnection(digitizerPort, silent);
    auto before = clock.now();
    EXPECT_EQ(openFailure(), "The simulator's input service didn't answer.");
    EXPECT_EQ(clock.now() - before, 4s);
    EXPECT_TRUE(silent->isCancelled());
}

TEST_F(DTUHIDFixture, LateBarrierRepliesDoNotCount) {
    auto route = open();
    connection->setReplies(FakeMessageConnection::Barrier::silent);
    // barrier() blocks its caller, so it runs on another thread while this one moves the clock.
    auto answered = std::async(std::launch::async, [&] { return route->barrier(2s); });
    // Advancing before the barrier sleeps would set its deadline 2 s after the new time, and get()
    // would never return.
    clock.waitForSleepers(1);
    clock.advance(2s);
    EXPECT_FALSE(answered.get());
    connection->answerPending(false); // too late, and harmless
}

} // namespace
} // namespace obrisk
