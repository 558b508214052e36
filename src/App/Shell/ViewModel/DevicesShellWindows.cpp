#include "App/Shell/ViewModel/DevicesShellWindows.h"

#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellParts.h"

namespace obrisk {

Subscription DevicesShellWindows::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

shell::PoppedOut DevicesShellWindows::poppedOut() const {
    return parts_.windows.poppedOut.get();
}

bool DevicesShellWindows::selectedIsPoppedOut() const {
    return parts_.windows.selectedIsPoppedOut();
}

std::optional<std::string> DevicesShellWindows::poppedOutKeyID() const {
    return parts_.commands.poppedOutKeyID();
}

bool DevicesShellWindows::canOpenSelectedInWindow() const {
    return parts_.windows.canOpenSelectedInWindow();
}

void DevicesShellWindows::openDeviceWindow(const std::string& id) {
    parts_.windows.openDeviceWindow(id);
}

void DevicesShellWindows::bringBack(const std::string& id) {
    parts_.windows.bringBack(id);
}

void DevicesShellWindows::releaseDeviceWindow(const std::string& id) {
    parts_.windows.releaseDeviceWindow(id);
}

void DevicesShellWindows::returnToMainWindow(const std::string& id) {
    parts_.windows.returnToMainWindow(id);
}

void DevicesShellWindows::deviceWindowBecameKey(const std::string& id) {
    parts_.windows.deviceWindowBecameKey(id);
    changes_.changed();
}

void DevicesShellWindows::deviceWindowResignedKey(const std::string& id) {
    parts_.windows.deviceWindowResignedKey(id);
    changes_.changed();
}

void DevicesShellWindows::focus(const std::string& id) {
    parts_.sessions.focus(id);
}

} // namespace obrisk
