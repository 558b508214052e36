#pragma once

// What the Studio reads of the model for the device on the stage: which device is shown and its
// picture, the device rows, the live sessions (the shown device's backend), the pane store it
// opens its panel in, the tools it asks a device's screen density through, and the main executor
// its work runs on. The Studio takes this instead of the whole model.
//
//   StudioModel::shared().setDevices(StudioParts::of(model));
//
// A bundle of references to parts that outlive it. Main thread only. Light header.

namespace obrisk {

class DevicesModel;
class InventoryModel;
class MainExecutor;
class ModelPanes;
class SessionsModel;
class ShownDeviceModel;
class Tools;

struct StudioParts {
    MainExecutor& main;
    const Tools& tools;
    ModelPanes& panes;
    InventoryModel& inventory;
    ShownDeviceModel& shown;
    SessionsModel& sessions;

    static StudioParts of(DevicesModel& model);
};

} // namespace obrisk
