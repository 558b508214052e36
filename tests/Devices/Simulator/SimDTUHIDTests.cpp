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

    std::unique_ptr<SimDTUHID> open() {
        return runAdvancing(
            clock, [&] { return std::make_unique<SimDTUHID>(SimDeviceCalls(device, platform), 4s, clock); });
    }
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
    ASSERT_EQ(connection->sentWithReply().size(), 1u);
    EXPECT_EQ(connection->sentWithReply()[0], SimDTUHID::barrierMessage());
    EXPECT_EQ(*device->argumentsOf(SimDeviceMethod::lookup)[0][0].asText(), SimDTUHID::digitizerFeature);
    connection->fireEvent(SimMessageConnection::Event::interrupted);
    connection->fireEvent(SimMessageConnection::Event::other);
    EXPECT_EQ(route->interruptions(), 1);
    route.reset();
    EXPECT_TRUE(connection->isCancelled());
}

TEST_F(DTUHIDFixture, OpeningFailsWithTheReasonOfEachMissingPiece) {
    platform.setDirectInputRoute(false);
    EXPECT_EQ(openFailure(), "This macOS has no route to the simulator's input service.");
    EXPECT_EQ(platform.connectionRequests(), 0);
    platform.setDirectInputRoute(true);

    device->returns(SimDeviceMethod::lookup, SimValue(0), "No such service");
    EXPECT_EQ(openFailure(),
              std::string("control: No ") + SimDTUHID::digitizerFeature + ": No such service.");
    device->returns(SimDeviceMethod::lookup, SimValue(99));
    EXPECT_EQ(openFailure(), "The simulator's input service couldn't be reached.");
}

// An error reply fails the opening just as silence does once 4 seconds have passed.
TEST_F(DTUHIDFixture, AnUnansweredOrFailedFirstBarrierFailsTheOpening) {
    connection->setReplies(FakeMessageConnection::Barrier::fail);
    EXPECT_EQ(openFailure(), "The simulator's input service didn't answer.");
    EXPECT_TRUE(connection->isCancelled());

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
    auto answered = std::async(std::launch::async, [&] { return route->barrier(2s); });
    clock.waitForSleepers(1);
    clock.advance(2s);
    EXPECT_FALSE(answered.get());
    connection->answerPending(false); // too late, and harmless
}

TEST(SimDTUHIDMessageTest, MessageShapes) {
    SimMessage one = SimDTUHID::digitizerMessage({0.25, 0.5}, std::nullopt, 0, 3, 0);
    EXPECT_EQ(one.text("messageType"), "IndigoDigitizerEvent");
    EXPECT_EQ(one.text("featureIdentifier"), SimDTUHID::digitizerFeature);
    EXPECT_EQ(one.boolean("isBarrier"), false);
    const SimMessage* payload = one.dictionary("payload");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->dictionary("pointOne")->real("x"), 0.25);
    EXPECT_FALSE(payload->contains("pointTwo"));
    EXPECT_EQ(payload->unsignedInteger("edge"), 3u);
    SimMessage two = SimDTUHID::digitizerMessage({0.25, 0.5}, SimDTUHID::Point{0.75, 0.5}, 1, 0, 0);
    EXPECT_EQ(two.dictionary("payload")->dictionary("pointTwo")->real("x"), 0.75);
    std::vector<std::string> keys;
    for (const auto& entry : two.dictionary("payload")->entries()) {
        keys.push_back(entry.first);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"pointOne", "pointTwo", "eventType", "edge", "target"}));

    SimMessage key = SimDTUHID::keyboardMessage(40, 1);
    EXPECT_EQ(key.text("messageType"), "IndigoKeyboardButtonEvent");
    EXPECT_FALSE(key.dictionary("payload")->contains("usagePage"));
    SimMessage button = SimDTUHID::buttonMessage(12, 40, 2);
    EXPECT_EQ(button.text("messageType"), "IndigoButtonEvent");
    EXPECT_EQ(button.dictionary("payload")->unsignedInteger("usagePage"), 12u);

    SimMessage crown = SimDTUHID::crownMessage(-40);
    EXPECT_EQ(crown.text("featureIdentifier"), SimDTUHID::scrollFeature);
    const SimMessage* point = crown.dictionary("payload")->dictionary("point");
    EXPECT_EQ(point->real("x"), 0.0);
    EXPECT_EQ(point->real("y"), -40.0);
    EXPECT_EQ(point->real("z"), 0.0);

    SimMessage barrier = SimDTUHID::barrierMessage();
    EXPECT_EQ(barrier.boolean("isBarrier"), true);
    EXPECT_EQ(barrier.dictionary("payload")->unsignedInteger("state"), 2u);
    EXPECT_EQ(barrier.dictionary("payload")->unsignedInteger("usageCode"), 0u);

    // The wire form reads back to the same message.
    EXPECT_EQ(SimMessage::decode(two.encode()), two);
}

TEST(SimMessageCodecTest, RefusesMalformedBytes) {
    auto bytes = SimDTUHID::crownMessage(3).encode();
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() - 1}) {
        EXPECT_THROW(SimMessage::decode(std::span(bytes.data(), cut)), SimMessageError) << cut;
    }
    auto trailing = bytes;
    trailing.push_back(0);
    EXPECT_THROW(SimMessage::decode(trailing), SimMessageError);
    auto badTag = SimDTUHID::keyboardMessage(1, 1).encode();
    badTag[4 + 4 + std::string("messageType").size()] = 'q';
    EXPECT_THROW(SimMessage::decode(badTag), SimMessageError);
}

} // namespace
} // namespace obrisk
