#include "Devices/iPhone/Bridge/IPhoneReconnectPolicy.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Event = IPhoneBridgeWire::FrameEvent;
const Event usb1{Event::Kind::link, 1, "usb"};
const Event reconnecting2{Event::Kind::reconnecting, 2, ""};
const Event network3{Event::Kind::link, 3, "network"};

TEST(IPhoneReconnectPolicy, GoesLiveOnlyOnAPictureOfTheNewestLinkedGeneration) {
    IPhoneReconnectPolicy policy;
    EXPECT_FALSE(policy.frameArrived(0)); // no link event yet: never live
    EXPECT_FALSE(policy.isReconnecting());
    policy.receive(usb1);
    EXPECT_TRUE(policy.isReconnecting());
    EXPECT_TRUE(policy.frameArrived(1));
    EXPECT_FALSE(policy.frameArrived(1)); // a second picture only updates the size
    EXPECT_EQ(policy.linkName(), "USB");

    policy.receive(reconnecting2);
    EXPECT_TRUE(policy.isReconnecting());
    EXPECT_EQ(policy.linkName(), "USB"); // the previous link stays on show
    EXPECT_FALSE(policy.frameArrived(2)); // pictures between the events never count
    policy.receive(reconnecting2);
    policy.receive(network3);
    EXPECT_FALSE(policy.frameArrived(2));
    EXPECT_TRUE(policy.frameArrived(3));
    EXPECT_EQ(policy.linkName(), "Wi-Fi");

    policy.receive({Event::Kind::link, 4, "usb"}); // a new link while live stops input again
    EXPECT_FALSE(policy.ready());
    policy.end();
    policy.receive({Event::Kind::link, 5, "usb"});
    EXPECT_EQ(policy.generation(), 4u);
    EXPECT_FALSE(policy.frameArrived(4));
    EXPECT_FALSE(policy.isReconnecting());
}

TEST(IPhoneReconnectPolicy, AReconnectBeforeAnyLinkSelectsNothing) {
    IPhoneReconnectPolicy policy;
    policy.receive(reconnecting2);
    EXPECT_FALSE(policy.isReconnecting());
    EXPECT_EQ(policy.linkName(), std::nullopt);
    EXPECT_FALSE(policy.frameArrived(2));
}

} // namespace
} // namespace obrisk
