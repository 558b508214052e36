#pragma once

// What the app model is given at creation; every member left empty gets the process's default.
//
//   DevicesModelServices services;
//   services.backends.simulator = simulators.backends();
//   DevicesModel model(main, settings, std::move(services));
//
// Moderately heavy: pulls Boost.Asio's awaitable (through the backend makers).

#include "App/Model/DeviceInventoryRead.h"
#include "App/Model/SessionServices.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

class AgentConsentPrompts;
class AppsTool;
class BuildTool;
class ConditionsTool;
class ConnectionLog;
class DeviceOwnership;
class ErrorLog;
class FleetTool;
class InspectorHooks;
class LiveStatus;
class ModelPanes;
class NetworkUse;
class Pasteboard;
class RecentAgentCalls;
class Tools;
class WindowModeStore;

struct DevicesModelServices {
    const Tools* tools = nullptr; // Tools::shared()
    std::shared_ptr<PhoneLinks> phoneLinks; // reads the debug bridge's own list
    std::shared_ptr<IPhoneInventory> iPhones; // none
    std::optional<std::filesystem::path> emulatorDiscovery; // the emulators' own announcement folder
    std::shared_ptr<ModelPanes> panes; // required: the app's pane store, made by whoever makes the model
    std::shared_ptr<FleetTool> fleet;
    std::shared_ptr<AppsTool> apps;
    std::shared_ptr<BuildTool> builds;
    std::shared_ptr<NetworkUse> network;
    std::shared_ptr<ConditionsTool> conditions;
    std::shared_ptr<InspectorHooks> inspector;
    std::shared_ptr<LiveStatus> liveStatus;
    std::shared_ptr<AgentConsentPrompts> agents;
    ErrorLog* errorLog = nullptr; // ErrorLog::shared()
    std::shared_ptr<ConnectionLog> connectionLog;
    // OBRISK_DEVICES_SELFTEST is set (to any value): developer mode on by default, no last device restored.
    std::optional<bool> selfTest;
    // Whether a simulator tool or an Android SDK is installed.
    std::function<bool()> hasDeveloperTools;
    // Where live devices are claimed, and where a cold start claims the AVD itself (both the app's
    // shared store, DeviceOwnership::shared(), when absent).
    DeviceOwnership* sessionOwnership = nullptr;
    DeviceOwnership* sharedOwnership = nullptr;
    BackendMakers backends;
    std::shared_ptr<EmulatorStarter> emulators;
    WakeSource wake; // default: the system's suspend and resume
    // The desktop's pasteboard (none: no pasteboard text).
    std::shared_ptr<Pasteboard> pasteboard;
    // Where screenshots and recordings go (default: "Obrisk Devices" in Pictures and Videos).
    std::optional<std::filesystem::path> picturesFolder;
    std::optional<std::filesystem::path> moviesFolder;
    // Where copies out of an app's data go (default: the person's download folder).
    std::optional<std::filesystem::path> downloadsFolder;
    // The stage window's mode store (default: one over the model's settings).
    std::shared_ptr<WindowModeStore> windowMode;
    // The agents' recent calls, for problem reports (default: none).
    std::shared_ptr<RecentAgentCalls> agentCalls;
};

} // namespace obrisk
