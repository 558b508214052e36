#include "App/Shell/ViewModel/DevicesShellWindows.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Sessions/DeviceWindowsModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Shell/ViewModel/ShellChanges.h"

namespace obrisk {

Subscription DevicesShellWindows::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

shell::PoppedOut DevicesShellWindows::poppedOut() const {
    return model_.windows().poppedOut.get();
}

bool DevicesShellWindows::selectedIsPoppedOut() const {
    return model_.windows().selectedIsPoppedOut();
}

std::optional<std::string> DevicesShellWindows::poppedOutKeyID() const {
    return model_.commands().poppedOutKeyID();
}

bool DevicesShellWindows::canOpenSelectedInWindow() const {
    return model_.windows().canOpenSelectedInWindow();
}

void DevicesShellWindows::openDeviceWindow(const std::string& id) {
    model_.windows().openDeviceWindow(id);
}

void DevicesShellWindows::bringBack(const std::string& id) {
    model_.windows().bringBack(id);
}

void DevicesShellWindows::releaseDeviceWindow(const std::string& id) {
    model_.windows().releaseDeviceWindow(id);
}

void DevicesShellWindows::returnToMainWindow(const std::string& id) {
    model_.windows().returnToMainWindow(id);
}

void DevicesShellWindows::deviceWindowBecameKey(const std::string& id) {
    model_.windows().deviceWindowBecameKey(id);
    changes_.changed();
}

void DevicesShellWindows::deviceWindowResignedKey(const std::string& id) {
    model_.windows().deviceWindowResignedKey(id);
    changes_.changed();
}

void DevicesShellWindows::focus(const std::string& id) {
    model_.sessions().focus(id);
}

} // namespace obrisk
