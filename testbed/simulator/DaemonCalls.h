#pragma once

// What a running device answers: the runtime's own method calls (service lookups, installed apps and
// their properties, URLs, locations, interface styles, privacy, debug options, the accessibility
// snapshot) and what the simctl stand-in and the tests ask of it (launch, terminate, install,
// uninstall, the pasteboard, the status bar, interface options, notifications, launchd, the app in
// front, the web inspector's socket, shutdown). Each call has an answer of its own.

#include "Platform/Simulator/SimValue.h"
#include "Platform/Simulator/TestbedCall.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace obrisk::testbed {

class DaemonApps;
class Phone;
class TestbedLaunchd;
class TestbedWebInspector;
struct TestbedApp;

class DaemonCalls {
public:
    struct Parts {
        Phone& phone;
        DaemonApps& apps;
        TestbedLaunchd& launchd;
        // Safari's page and the apps' web views for web inspector clients; none when it could not start.
        TestbedWebInspector* webInspector;
        // The shutdown call: the device stops once its answer is out.
        std::function<void()> shutdown;
    };

    // `accessibilityLoaded`: whether the accessibility snapshot answers from the start.
    DaemonCalls(Parts parts, bool accessibilityLoaded)
        : phone_(parts.phone), apps_(parts.apps), launchd_(parts.launchd), webInspector_(parts.webInspector),
          shutdown_(std::move(parts.shutdown)), accessibilityLoaded_(accessibilityLoaded) { }

    SimCallResult answer(const TestbedCall& call);

private:
    SimCallResult answer(const TestbedCalls::Lookup& call);
    SimCallResult answer(const TestbedCalls::InstalledApps& call);
    SimCallResult answer(const TestbedCalls::ApplicationProperties& call);
    SimCallResult answer(const TestbedCalls::OpenURL& call);
    SimCallResult answer(const TestbedCalls::SetLocation& call);
    SimCallResult answer(const TestbedCalls::ClearLocation& call);
    SimCallResult answer(const TestbedCalls::SetInterfaceStyle& call);
    SimCallResult answer(const TestbedCalls::SetPrivacy& call);
    SimCallResult answer(const TestbedCalls::SetDebugOption& call);
    SimCallResult answer(const TestbedCalls::AccessibilitySnapshot& call);
    SimCallResult answer(const TestbedCalls::EnableAccessibility& call);
    SimCallResult answer(const TestbedCalls::SimulatedLocation& call);
    SimCallResult answer(const TestbedCalls::Launch& call);
    SimCallResult answer(const TestbedCalls::Terminate& call);
    SimCallResult answer(const TestbedCalls::Install& call);
    SimCallResult answer(const TestbedCalls::Uninstall& call);
    SimCallResult answer(const TestbedCalls::Pasteboard& call);
    SimCallResult answer(const TestbedCalls::SetPasteboard& call);
    SimCallResult answer(const TestbedCalls::StatusBar& call);
    SimCallResult answer(const TestbedCalls::ClearStatusBar& call);
    SimCallResult answer(const TestbedCalls::Interface& call);
    SimCallResult answer(const TestbedCalls::Push& call);
    SimCallResult answer(const TestbedCalls::Notify& call);
    SimCallResult answer(const TestbedCalls::NotifyGet& call);
    SimCallResult answer(const TestbedCalls::NotifySet& call);
    SimCallResult answer(const TestbedCalls::Launchd& call);
    SimCallResult answer(const TestbedCalls::LaunchctlList& call);
    SimCallResult answer(const TestbedCalls::Kickstart& call);
    SimCallResult answer(const TestbedCalls::Privacy& call);
    SimCallResult answer(const TestbedCalls::Frontmost& call);
    SimCallResult answer(const TestbedCalls::WebInspectorSocket& call);
    SimCallResult answer(const TestbedCalls::Shutdown& call);
    // An app's property dictionary, as the runtime lists it.
    SimValue::Dictionary appProperties(const TestbedApp& app);

    Phone& phone_;
    DaemonApps& apps_;
    TestbedLaunchd& launchd_;
    TestbedWebInspector* webInspector_;
    std::function<void()> shutdown_;
    bool accessibilityLoaded_;
    std::map<std::string, std::string> notifyStates_;
    std::map<std::string, bool> debugOptions_;
    std::map<std::string, bool> privacy_;
    std::optional<std::pair<double, double>> location_;
};

} // namespace obrisk::testbed
