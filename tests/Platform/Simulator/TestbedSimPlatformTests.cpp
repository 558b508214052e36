#include "Platform/Simulator/TestbedSimPlatform.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

// Without a daemon, the set's records still make whole devices: what they say of themselves comes
// from the record, and every call answers that the simulator isn't running instead of hanging.
TEST(TestbedSimPlatformTest, TheSetsRecordsAreTypedDevicesEvenWithoutADaemon) {
    PrivateFolder folder("device-set");
    TestbedDeviceSet set(folder.path());
    TestbedDevice phone = set.create("Phone", TestbedDeviceSet::defaultDeviceType,
                                     "com.apple.CoreSimulator.SimRuntime.iOS-27-0");
    TestbedSimPlatform platform({.deviceSet = folder.path(), .developerDir = "/Dev"});

    std::optional<SimServiceStart> started = platform.serviceContext("/Dev");
    ASSERT_TRUE(started && started->context);
    auto devices = started->context->devices();
    ASSERT_EQ(devices.size(), 1u);
    SimDevice& device = *devices[0];
    ASSERT_TRUE(device.udid());
    EXPECT_EQ(device.udid()->text(), phone.udid);
    EXPECT_EQ(device.state(), 1);
    EXPECT_EQ(device.dataPath(), phone.data().string());
    EXPECT_EQ(device.runtimeVersion(), "27.0");
    EXPECT_EQ(device.screenScale(), 3.0);

    for (auto method : {SimDeviceMethod::lookup, SimDeviceMethod::openURL,
                        SimDeviceMethod::accessibilitySnapshot, SimDeviceMethod::enableAccessibility}) {
        EXPECT_TRUE(device.offers(method));
    }
    for (const SimCallResult& answer :
         {device.lookup("PurpleWorkspacePort"), device.openURL("https://example.com"),
          device.accessibilitySnapshot(std::nullopt), device.enableAccessibility()}) {
        EXPECT_EQ(answer.error, "The simulator isn't running.");
    }

    // A shut-down device shows no surface, and its screen takes callbacks without a daemon to send them.
    auto io = device.io();
    ASSERT_TRUE(io);
    auto ports = io->ports();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].identifier, "com.apple.framebuffer.display");
    ASSERT_TRUE(ports[0].screen);
    EXPECT_FALSE(ports[0].screen->surface());
    SimUUID token = SimUUID::random();
    ports[0].screen->registerCallbacks(token, {});
    ports[0].screen->unregisterCallbacks(token);
    ASSERT_TRUE(device.legacyHIDClient());
    device.legacyHIDClient()->send(SimLegacyButton{.code = 0, .pressed = true});
}

} // namespace
} // namespace obrisk
