#pragma once

// What the Live Metrics pane reads of the model: the shown device and the device rows (which
// device it samples), the live status that keeps each device's minute of readings, the running
// iOS + Android pair, and the main executor its sampling runs on. The panel takes this instead of
// the whole model.
//
//   auto* panel = new LiveMetricsPanel(LiveMetricsParts::of(model), &pairs, engagement, parent);
//
// A bundle of references to parts that outlive it. Main thread only. Light header.

namespace obrisk {

class DevicesModel;
class InventoryModel;
class LiveStatus;
class MainExecutor;
class PairTool;
class ShownDeviceModel;

struct LiveMetricsParts {
    MainExecutor& main;
    ShownDeviceModel& shown;
    InventoryModel& inventory;
    LiveStatus& status;
    PairTool& pair;

    static LiveMetricsParts of(DevicesModel& model);
};

} // namespace obrisk
