#pragma once

// What the control host's view of the model works with: the device rows, the stage, the live
// sessions and where they show, their start, end and teardown, the fleet's work under way, the
// reservation store, the tools and the emulator starter, and the main executor the model lives on.
// The control area takes this instead of the whole model.
//
//   DevicesModelAgents agents(AgentParts::of(model));
//
// A bundle of references to parts that outlive it. Main thread only. Light header.

#include <memory>

namespace obrisk {

class DeviceOwnership;
class DeviceWindowsModel;
class DevicesModel;
class EmulatorStarter;
class FleetActivity;
class InventoryModel;
class MainExecutor;
class Reconnector;
class SessionConnect;
class SessionTeardown;
class SessionsModel;
class ShownDeviceModel;
class Tools;

struct AgentParts {
    MainExecutor& main;
    const Tools& tools;
    // Where live devices are claimed.
    DeviceOwnership& ownership;
    FleetActivity& fleet;
    std::shared_ptr<EmulatorStarter> emulators;
    InventoryModel& inventory;
    ShownDeviceModel& shown;
    SessionsModel& sessions;
    DeviceWindowsModel& windows;
    SessionTeardown& teardown;
    SessionConnect& connector;
    Reconnector& reconnector;

    static AgentParts of(DevicesModel& model);
};

} // namespace obrisk
