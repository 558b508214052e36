// The network demo app on a testbed simulator: launched through simctl with the bridge's URL in its
// launch environment (SIMCTL_CHILD_SKARVO_BRIDGE_URL), it says hello there as an app on a simulator and
// reports the request a tap on its button made.

#include "BoundedWait.h"
#include "BridgeListener.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "NetDemoScreen.h"
#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Actor.h"
#include "TestbedBoot.h"

#include <gtest/gtest.h>

namespace obrisk::testbed {
namespace {

TEST(NetDemoOnSimulator, ReportsATappedRequestToTheBridgeOfItsLaunchEnvironment) {
    const std::string demo = NetDemoProcess::bundleID;
    TestbedHarness harness;
    TestbedDevice device = harness.bootNew();
    obrisk::testing::BridgeListener bridge;
    // The bridge exists before this request because its URL has to be in the environment the
    // launch carries.
    ProcessRequest request((TestbedHarness::developerFolder() / "usr/bin/xcrun").string(),
                           {"simctl", "launch", device.udid, demo}, 60, 1 << 20);
    auto environment = harness.environment();
    environment["PATH"] = "/usr/bin:/bin";
    // simctl strips the SIMCTL_CHILD_ prefix and hands the rest to the app it launches, so the app
    // sees SKARVO_BRIDGE_URL.
    environment["SIMCTL_CHILD_SKARVO_BRIDGE_URL"] = bridge.url();
    request.environment = environment;
    // The result of the run is not looked at, so a launch that failed shows up as the accept below
    // failing.
    SystemProcessRunner().runBlocking(request);
    ASSERT_TRUE(bridge.accept()) << "the demo never reached the bridge of its environment";
    auto identity = bridge.hello();
    ASSERT_TRUE(identity) << "the first frame is not a runtime's hello";
    EXPECT_EQ(identity->bundleID, demo);
    EXPECT_EQ(identity->platform, "ios");
    EXPECT_EQ(identity->isSimulator, true);
    EXPECT_EQ(identity->deviceModel, "iPhone 14");

    auto button = netDemoSendButton();
    ASSERT_TRUE(button);
    // The fractions go to the HID as they are, while the Android test scales the same point by
    // 1170 and 2532 for its tap command.
    const SimDTUHID::Point at{button->x, button->y};
    TestbedSimPlatform platform{{harness.set().folder(), TestbedHarness::developerFolder().string()}};
    SimRuntime runtime{platform};
    SimHID hid(runtime, runtime.device(device.udid), {});
    // The epoch this returns goes into both touches below, so it has to succeed before either is
    // sent.
    auto epoch = runToEnd(hid.agentBegin());
    ASSERT_TRUE(epoch);
    ASSERT_TRUE(runToEnd(hid.agentTouch(SimHID::Phase::down, at, std::nullopt, SimHID::Edge::none, *epoch)));
    ASSERT_TRUE(runToEnd(hid.agentTouch(SimHID::Phase::up, at, std::nullopt, SimHID::Edge::none, *epoch)));

    // The touches carry no answer from the app; the request frame that reaches the bridge is the
    // proof that down and up made a tap on the button.
    auto record = bridge.request(demo);
    ASSERT_TRUE(record) << "no request frame the relay would store came after the tap";
    EXPECT_EQ(record->method, "GET");
    EXPECT_EQ(record->status, 200);
    EXPECT_EQ(record->source, "urlsession");
    EXPECT_EQ(record->appID, demo);
}

} // namespace
} // namespace obrisk::testbed
