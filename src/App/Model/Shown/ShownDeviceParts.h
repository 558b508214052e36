#pragma once

// What a panel about the shown device reads of the model: which device is shown and in what phase,
// the gate to its controller, and the main executor its work runs on. The panels of the Device
// and Apps panes take this instead of the whole model.
//
//   auto* panel = new SavedPanel(model.shownParts(), model.install(), tool, parent);
//
// A bundle of references to parts that outlive it. Main thread only. Light header.

namespace obrisk {

class DeviceGate;
class MainExecutor;
class ShownDeviceModel;

struct ShownDeviceParts {
    MainExecutor& main;
    ShownDeviceModel& shown;
    DeviceGate& gate;
};

} // namespace obrisk
