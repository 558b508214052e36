#pragma once

// What the Tune panel and its sections read of the model: the fleet tool that boots, shuts down,
// trims and clones devices, the device rows, the device chosen to tune, the shown device, the tool
// paths, and the main executor and clock their work runs by. The sections take this instead of
// the whole model.
//
//   auto* panel = new PerformanceTunePanel(TuneParts::of(model), services, engagement, parent);
//
// A bundle of references to parts that outlive it. Main thread only. Light header.

namespace obrisk {

class Clock;
class DevicesModel;
class FleetTool;
class InventoryModel;
class MainExecutor;
class PanelGates;
class ShownDeviceModel;
class Tools;

struct TuneParts {
    MainExecutor& main;
    Clock& clock;
    FleetTool& fleet;
    InventoryModel& inventory;
    PanelGates& gates;
    ShownDeviceModel& shown;
    const Tools& tools;

    static TuneParts of(DevicesModel& model);
};

} // namespace obrisk
