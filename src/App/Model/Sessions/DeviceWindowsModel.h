#pragma once

// Live devices taken off the stage into windows of their own: at most four of them live at once.
// The shell presents the windows; this keeps which devices are out, which window is the key
// window, and what a window of a device whose stream ended shows.
//
//   model.windows().presenter = windows;       // the shell's windows, one per device
//   model.windows().openDeviceWindow("sim:1");  // the session moves into its own window
//   model.windows().bringBack("sim:1");         // and back onto the stage
//
// Part of the app model (DevicesModel); main executor only. Light header.

#include "App/Model/ModelField.h"
#include "App/Model/ModelState.h"
#include "App/Model/SessionServices.h"
#include "Devices/Contract/DeviceKind.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class InspectorHooks;
class InventoryModel;
class SessionTeardown;
class SessionsModel;
class Settings;

class ShownStage;

class DeviceWindowsModel {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        InventoryModel& inventory;
        SessionsModel& sessions;
        Settings& settings;
        InspectorHooks& inspector;
        SessionTeardown& teardown;
    };

    DeviceWindowsModel(Uses uses, ShownStage& stage) : uses_(uses), stage_(stage) { }

    ModelField<PoppedOut, DeviceWindowsModel> poppedOut;
    void setPoppedOut(PoppedOut value);
    // The shell's windows (none: no windows are shown).
    std::shared_ptr<DeviceWindowPresenting> presenter;

    // Moves the live device into a window of its own (or fronts the one it has).
    void openDeviceWindow(const std::string& id);
    // Closes the device's window and shows the device on the stage.
    void bringBack(const std::string& id);
    // Closes the device's window; the session stays.
    void releaseDeviceWindow(const std::string& id);
    // The session of a device whose window closed goes back to the stage or among the warm ones.
    void returnToMainWindow(const std::string& id);
    // Releases and returns every popped-out device whose kind (none: no longer listed) passes.
    void closeDeviceWindows(const std::function<bool(std::optional<DeviceKind>)>& passes =
                                [](std::optional<DeviceKind>) { return true; });
    void deviceWindowBecameKey(const std::string& id);
    void deviceWindowResignedKey(const std::string& id);
    // A reconnected device's window shows the new session's surface.
    void rehostDeviceWindow(const std::string& id, const std::shared_ptr<DeviceSurface>& surface);
    // A popped-out device's window shows why its stream ended; nothing for a device on the stage.
    void showLost(const std::string& id, const std::string& message);

    bool isPoppedOut(const std::string& id) const { return poppedOut.get().ids.contains(id); }
    int livePoppedCount() const;
    bool selectedIsPoppedOut() const;
    bool canOpenSelectedInWindow() const;
    // Shown on the stage, kept warm for it, or in a window of its own.
    bool isShownInWindow(const std::string& id) const;

private:
    Uses uses_;
    ShownStage& stage_;
};

} // namespace obrisk
