#pragma once

// The pure rules of the simulator's agent operations: where an agent's point lands on the portrait
// digitizer and which edge a gesture starts at, which keys a simulator has and which text its
// keyboard types, the interface size a surface shows, and readers of the simulator list, the
// installed-apps table, element trees, build products and the control tool's answers to app
// commands. No state. Light header apart from the input's types.
//
//   SimHID::Point portrait = SimControlRules::toPortrait({0.2, 0.5}, ControlOrientation::landscapeLeft);
//   std::optional<std::int32_t> pid = SimAppCommand::launchedPID("com.example.app: 4711", "com.example.app");

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlKey.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Screen/SimScreenLayout.h"
#include "Platform/Simulator/SimValue.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct SimControlRules {
    // An agent point on the screen as shown, in the device's portrait frame (unclamped).
    static SimHID::Point toPortrait(UnitPoint point, ControlOrientation orientation);
    // The screen edge a gesture starting at this portrait point begins at.
    static SimHID::Edge edgeOf(SimHID::Point portrait);
    // The reason this simulator has no such control, or nothing.
    static std::optional<std::string> unsupportedReason(ControlKey key, bool isWatch);
    // Fails with ControlError unsupported at the first character a US keyboard cannot type.
    static void validateKeyboardText(std::string_view text);
    // The screen in points from a surface's pixels, the screen's scale and the interface orientation.
    static SimSize interfaceSize(std::size_t pixelWidth, std::size_t pixelHeight, double scale,
                                 ControlOrientation orientation);
    // The facts the simulator list gives about a device: "model" and "os" when it is listed.
    static void listedFacts(const JSONValue& list, const std::string& udid, JSONObject& facts);
    // The installed-apps table as rows sorted by bundle identifier.
    static std::vector<ControlApp> apps(const std::map<std::string, SimValue::Dictionary>& table);
    // An element of the role "alert" anywhere in the tree, or an alert the screen model recognises.
    static bool containsAlert(const ControlNode& node);
    // The first node, depth first, labelled exactly `label` with a width; its centre.
    static std::optional<UnitPoint> labelledCentre(const ControlNode& root, const std::string& label);
    // The app bundle with this identifier below `folder`, not looking inside bundles.
    static std::filesystem::path builtApp(const std::string& bundleID, const std::filesystem::path& folder);
};

// Readers of the control tool's answers to a launch and a termination.
struct SimAppCommand {
    // The process id of "<bundle>: <pid>", the output's one line; nothing otherwise.
    static std::optional<std::int32_t> launchedPID(std::string_view output, std::string_view app);
    // A termination of an app that was not running: simctl's status 3 with the POSIX line first.
    static bool alreadyStopped(const std::string& tool, std::int32_t status, const std::string& output,
                               bool wasSignalled);
};

// The argument list and child environment of a launch with options.
struct SimLaunchInput {
    static constexpr const char* tagText = "Launch language or locale must be a language/locale identifier.";
    static constexpr const char* childPrefix = "SIMCTL_CHILD_";

    // What follows "launch --terminate-running-process <udid>": the app, its arguments, then the
    // language and region options. ControlError failed when the language or the locale holds
    // anything but ASCII letters, digits and - _ @ = ;.
    static std::vector<std::string> arguments(const std::string& app, const ControlLaunchOptions& options);
    // Each variable under the prefix simctl strips when it hands it to the app. ControlError failed
    // for a name holding "=" or NUL, which could set another variable than the one named.
    static std::map<std::string, std::string>
    environment(const std::map<std::string, std::string>& variables);
};

} // namespace obrisk
