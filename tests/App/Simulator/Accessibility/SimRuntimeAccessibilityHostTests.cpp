#include "App/Simulator/Accessibility/SimRuntimeAccessibilityHost.h"

#include "App/Simulator/Accessibility/SimAccessibilityModelService.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

constexpr const char* bootedUDID = "11111111-2222-4333-8444-555555555555";
constexpr const char* shutUDID = "11111111-2222-4333-8444-666666666666";

struct HostFixture {
    FakeSimPlatform platform;
    FakeSimRuntime fakeRuntime = FakeSimRuntime::install(platform, "/Dev");
    SimRuntime runtime{platform};
    int channelsMade = 0;
    SimRuntimeAccessibilityHost host{runtime,
                                     [this](const std::shared_ptr<SimObject>&) {
                                         ++channelsMade;
                                         return std::make_shared<SimAccessibilityModelService>(
                                             Clock::live(), [] { return SimAXModel{}; });
                                     },
                                     nullptr};

    std::shared_ptr<FakeSimObject> withRuntime(std::shared_ptr<FakeSimObject> device, SimValue versionString,
                                               SimValue version = {}) {
        auto runtimeObject = std::make_shared<FakeSimObject>();
        if (!versionString.isNone()) {
            runtimeObject->property("versionString", versionString);
        }
        if (!version.isNone()) {
            runtimeObject->property("version", version);
        }
        device->property("runtime", SimValue(SimValue::Object(runtimeObject)));
        return device;
    }
};

std::string lookupFailure(SimRuntimeAccessibilityHost& host, const std::string& udid) {
    try {
        host.device(udid);
        return "found";
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
}

TEST(SimRuntimeAccessibilityHost, LooksTheDeviceUpAfreshWithItsStateVersionAndChannel) {
    HostFixture f;
    auto booted = f.withRuntime(f.fakeRuntime.addDevice(bootedUDID, 3), "18.2");
    booted->returns(SimRuntimeAccessibilityHost::sendSelector, SimValue{});
    f.withRuntime(f.fakeRuntime.addDevice(shutUDID, 1), SimValue(27), "27.0")
        ->withoutImplementation(SimRuntimeAccessibilityHost::sendSelector);

    SimAccessibilityDeviceView view = f.host.device(bootedUDID);
    EXPECT_TRUE(view.booted);
    EXPECT_EQ(view.runtimeVersion, "18.2");
    EXPECT_TRUE(view.channel);
    EXPECT_EQ(view.object, booted);

    SimAccessibilityDeviceView shut = f.host.device(shutUDID);
    EXPECT_FALSE(shut.booted);
    EXPECT_EQ(shut.runtimeVersion, "27.0"); // a version string that is not text falls back
    EXPECT_FALSE(shut.channel); // no implementation of the request method: no channel
    EXPECT_EQ(f.channelsMade, 1);

    EXPECT_EQ(lookupFailure(f.host, "11111111-2222-4333-8444-777777777777"),
              "unavailable: This simulator no longer exists.");
    try {
        f.host.bootstrap(view, std::chrono::seconds(5));
        ADD_FAILURE() << "bootstrapped without frameworks";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unsupported);
    }
}

TEST(SimRuntimeAccessibilityHost, AVersionNeedsARuntimeObjectAndText) {
    HostFixture f;
    auto bare = f.fakeRuntime.addDevice(bootedUDID, 3);
    EXPECT_EQ(SimRuntimeAccessibilityHost::runtimeVersion(*bare), std::nullopt);
    f.withRuntime(bare, SimValue(26), SimValue(26));
    EXPECT_EQ(SimRuntimeAccessibilityHost::runtimeVersion(*bare), std::nullopt);
}

} // namespace
} // namespace obrisk
