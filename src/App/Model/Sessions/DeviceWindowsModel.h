#pragma once

// Where a live session is shown: on the stage, or taken off it into a window of its own (at most
// four of them live at once). The shell presents the windows; this keeps which devices are out,
// which window is the key window, and what a window of a device whose stream ended shows.
//
//   model.windows().setPresenter(windows);     // the shell's windows, one per device
//   model.windows().openDeviceWindow("sim:1");  // the session moves into its own window
//   model.windows().bringBack("sim:1");         // and back onto the stage
//
// Part of the app model (DevicesModel); main executor only. Light header.

#include "App/Model/ModelField.h"
#include "App/Model/ModelState.h"
#include "App/Model/SessionServices.h"
#include "Devices/Contract/DeviceKind.h"
#include "Devices/Contract/DeviceTarget.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace obrisk {

class ConnectionLog;
class InspectorHooks;
class InventoryModel;
class MainExecutor;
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
        ConnectionLog& connectionLog;
        MainExecutor& main;
    };

    // What the windows ask of the parts stacked on them. The coordinator wires each once, after
    // every part is made.
    struct Links {
        // True while the app quits or a person's Disconnect All runs: no window opens then.
        std::function<bool()> isEndingAll;
        // Disconnects the warm sessions beyond the limit, without waiting.
        std::function<void()> trimWarmSessions;
        // The person's choice of a device: shows its session, or connects it.
        std::function<void(const DeviceTarget& row)> select;
    };

    DeviceWindowsModel(Uses uses, ShownStage& stage) : uses_(uses), stage_(stage) { }
    void link(Links links) { links_ = std::move(links); }

    ModelField<PoppedOut, DeviceWindowsModel> poppedOut;
    void setPoppedOut(PoppedOut value);
    // The shell's windows (none: no windows are shown).
    const std::shared_ptr<DeviceWindowPresenting>& presenter() const noexcept { return presenter_; }
    void setPresenter(std::shared_ptr<DeviceWindowPresenting> presenter) {
        presenter_ = std::move(presenter);
    }

    // Puts a live backend's picture on the stage (or clears the stage for a popped-out device).
    void show(const std::shared_ptr<DeviceBackend>& backend, const std::string& id);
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
    Links links_;
    std::shared_ptr<DeviceWindowPresenting> presenter_;
};

} // namespace obrisk
