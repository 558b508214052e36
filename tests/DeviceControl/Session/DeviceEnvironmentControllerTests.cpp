#include "DeviceControl/Session/DeviceEnvironmentController.h"
#include "RunToEnd.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {
namespace {

// A conformer that implements none of the operations: every call reaches the default.
class BareEnvironment : public DeviceEnvironmentController {
public:
    explicit BareEnvironment(ControlDeviceKind kind) : kind_(kind) { }
    ControlDeviceKind kind() const override { return kind_; }

private:
    ControlDeviceKind kind_;
};

// Each default names its feature, and the two halves of a pair share one; the kind is the conformer's.
TEST(DeviceEnvironmentController, EveryDefaultRefusesWithItsFeatureText) {
    BareEnvironment device(ControlDeviceKind::emulator);
    using Call = std::function<void()>;
    const std::vector<std::pair<std::string, Call>> table{
        {"environment overrides", [&] { runToEnd(device.setEnvironment(ControlEnvironment{})); }},
        {"environment overrides", [&] { runToEnd(device.resetEnvironment()); }},
        {"network conditions", [&] { runToEnd(device.setNetwork(ControlNetworkCondition{})); }},
        {"location routes", [&] { runToEnd(device.playRoute({})); }},
        {"location routes", [&] { runToEnd(device.stopRoute()); }},
        {"notifications", [&] { runToEnd(device.sendNotification(ControlNotification{})); }},
        {"permission reset", [&] { runToEnd(device.resetPermissions("com.example")); }},
        {"status bar override", [&] { runToEnd(device.setStatusBar(std::nullopt)); }},
        {"file browsing", [&] { runToEnd(device.listFiles(std::nullopt, "/sdcard")); }},
        {"preferences", [&] { runToEnd(device.preferences("com.example")); }},
        {"preferences", [&] { runToEnd(device.setPreference(ControlPreference{}, "com.example")); }},
        {"app shortcuts", [&] { runToEnd(device.shortcuts("com.example")); }},
        {"app shortcuts", [&] { runToEnd(device.runShortcut("Search", "com.example")); }},
        {"camera feed", [&] { runToEnd(device.setCamera(std::nullopt)); }},
    };
    for (const auto& [feature, call] : table) {
        EXPECT_EQ(unsupportedReason(call), "emulator has no " + feature + " yet.") << feature;
    }
    for (auto [kind, word] : {std::pair{ControlDeviceKind::simulator, "simulator"},
                              std::pair{ControlDeviceKind::androidPhone, "androidPhone"}}) {
        BareEnvironment other(kind);
        EXPECT_EQ(unsupportedReason([&] { runToEnd(other.setCamera("FaceTime HD Camera")); }),
                  std::string(word) + " has no camera feed yet.");
    }
}

} // namespace
} // namespace obrisk
