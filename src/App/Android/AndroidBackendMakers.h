#pragma once

// The app model's makers of the two Android backends: a phone (or an emulator whose controller
// service cannot serve it) mirrored through the on-device agent, and an emulator mirrored through
// its controller service. Both are made from the app's debug bridge, its phone routes and links, the
// agent's files shipped with the app and the main executor; each backend gets its own UI helper,
// input gate and device controller.
//
//   DevicesModelServices services;
//   installAndroidBackends(services, {.main = &main, .connectionLog = log});
//   // services.backends.androidAgent and .emulator are set; services.phoneLinks is the links they use
//
// Installing routes the bridge's runs of `tools` through `routes`: "-s <serial>" reaches the
// transport chosen for the phone. Main thread only, as the model that calls the makers.

#include "Devices/Android/Controller/AndroidController.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

class AdbRoutes;
class AndroidStreamView;
class Clock;
class ConnectionLog;
class EmulatorMirrorView;
class MainExecutor;
class PhoneLinks;
class Tools;
struct DevicesModelServices;

struct AndroidBackendOptions {
    MainExecutor* main = nullptr;
    // The debug bridge and the SDK; Tools::shared() when absent. The services' tools become these
    // when they have none.
    Tools* tools = nullptr;
    // The phones' routes; AdbRoutes::shared() when absent.
    AdbRoutes* routes = nullptr;
    // Where the emulator backend's events go ("drop", "retry 1 failed", "input fallback").
    std::shared_ptr<ConnectionLog> connectionLog;
    // The app's resource folder with the agent's files; bundledResources() when absent.
    std::optional<std::filesystem::path> resources;
    // Where emulators announce their controller service; the services' folder, else the emulators'
    // own, when absent.
    std::optional<std::filesystem::path> emulatorDiscovery;
    // The time of the backends' limits; Clock::live() when absent.
    Clock* clock = nullptr;
    // The longest a stream may take for its first frame (the agent's or the emulator's, at a start
    // or a reconnect); the backends' own limits when absent.
    std::optional<std::chrono::nanoseconds> firstFrameLimit;
    // The views a window shows; headless ones when empty.
    std::function<std::shared_ptr<AndroidStreamView>()> agentView;
    std::function<std::shared_ptr<EmulatorMirrorView>()> emulatorView;
    // What every controller gets beside its backend's parts (asking the person, build and run).
    AndroidController::MakerOptions controllers;
};

// The resource folder shipped beside this executable: "resources" in its folder, holding
// agent/obrisk-agent.dex and agent/<abi>/libobrisk_agent.so.
std::filesystem::path bundledResources();

// Sets the makers of both Android backends into `services.backends`, and `services.phoneLinks` (when
// empty) to the links the phone backends choose their routes with.
void installAndroidBackends(DevicesModelServices& services, AndroidBackendOptions options);

} // namespace obrisk
