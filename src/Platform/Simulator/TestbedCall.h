#pragma once

// What the processes that drive a testbed device ask of its daemon, one type per request: the
// runtime's own device methods (the seam's SimDevice calls) and what the simctl stand-in and the
// tests ask of a running device. The daemon answers each type with a handler of its own; the wire
// carries a request as its place in TestbedCall and its fields in order (TestbedWire).
//
//   SimCallResult apps = client->call(TestbedCalls::InstalledApps{});
//   client->call(TestbedCalls::Launch{.bundleID = "com.example.app", .restart = true});
//
// Answers stay SimValue trees: they are what a runtime's method gives back.
// Light header: standard library only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace obrisk {

struct TestbedCalls {
    // ---- the runtime's own device methods ----
    // The daemon's number of a service inside the device (0 for one it does not have).
    struct Lookup {
        std::string service;
    };
    // Bundle identifier -> property dictionary.
    struct InstalledApps { };
    struct ApplicationProperties {
        std::string bundleID;
    };
    struct OpenURL {
        std::string url;
    };
    struct SetLocation {
        double latitude = 0, longitude = 0;
    };
    struct ClearLocation { };
    // 1 light, 2 dark.
    struct SetInterfaceStyle {
        std::int64_t style = 0;
    };
    struct SetPrivacy {
        std::string service, bundleID;
        bool granted = false;
    };
    struct SetDebugOption {
        std::string option;
        bool enabled = false;
    };
    // The element tree of the app in front, or of the app with that process id.
    struct AccessibilitySnapshot {
        std::optional<std::int64_t> pid;
    };
    struct EnableAccessibility { };

    // ---- what a running device is asked besides ----
    // Latitude and longitude, or nothing without a simulated place.
    struct SimulatedLocation { };
    // Starts the app (ending a running one first when `restart`); answers its process id.
    struct Launch {
        std::string bundleID;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        bool restart = false;
    };
    struct Terminate {
        std::string bundleID;
    };
    // Installs the bundle at `path`; answers its bundle identifier.
    struct Install {
        std::string path;
    };
    struct Uninstall {
        std::string bundleID;
    };
    struct Pasteboard { };
    struct SetPasteboard {
        std::string text;
    };
    // Overrides the fields given; the others show as they are.
    struct StatusBar {
        std::optional<std::string> time;
        std::optional<std::int64_t> batteryLevel;
        std::optional<bool> charging;
        std::optional<std::int64_t> wifiBars, cellularBars;
        std::optional<std::string> operatorName, dataNetwork;
    };
    struct ClearStatusBar { };
    // Reads an interface option (appearance, content_size, increase_contrast), setting it first
    // when a value is given.
    struct Interface {
        std::string option;
        std::optional<std::string> value;
    };
    struct Push {
        std::string bundleID, title, subtitle, body;
    };
    struct Notify {
        std::string name;
    };
    struct NotifyGet {
        std::string name;
    };
    struct NotifySet {
        std::string name, state;
    };
    // A launchctl command line: status and output.
    struct Launchd {
        std::vector<std::string> words;
    };
    struct LaunchctlList { };
    // Restarts a service by its label.
    struct Kickstart {
        std::string label;
    };
    // grant, revoke or reset.
    struct Privacy {
        std::string action, service, bundleID;
    };
    // {bundle, pid} of the app in front.
    struct Frontmost { };
    struct WebInspectorSocket { };
    struct Shutdown { };
};

using TestbedCall =
    std::variant<TestbedCalls::Lookup, TestbedCalls::InstalledApps, TestbedCalls::ApplicationProperties,
                 TestbedCalls::OpenURL, TestbedCalls::SetLocation, TestbedCalls::ClearLocation,
                 TestbedCalls::SetInterfaceStyle, TestbedCalls::SetPrivacy, TestbedCalls::SetDebugOption,
                 TestbedCalls::AccessibilitySnapshot, TestbedCalls::EnableAccessibility,
                 TestbedCalls::SimulatedLocation, TestbedCalls::Launch, TestbedCalls::Terminate,
                 TestbedCalls::Install, TestbedCalls::Uninstall, TestbedCalls::Pasteboard,
                 TestbedCalls::SetPasteboard, TestbedCalls::StatusBar, TestbedCalls::ClearStatusBar,
                 TestbedCalls::Interface, TestbedCalls::Push, TestbedCalls::Notify, TestbedCalls::NotifyGet,
                 TestbedCalls::NotifySet, TestbedCalls::Launchd, TestbedCalls::LaunchctlList,
                 TestbedCalls::Kickstart, TestbedCalls::Privacy, TestbedCalls::Frontmost,
                 TestbedCalls::WebInspectorSocket, TestbedCalls::Shutdown>;

} // namespace obrisk
