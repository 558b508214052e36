#include "App/Shell/ViewModel/DevicesShellCommands.h"

#include "App/Model/Capture/CaptureModel.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Install/InstallModel.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellTasks.h"

#include <filesystem>

namespace obrisk {

Subscription DevicesShellCommands::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

bool DevicesShellCommands::canPress(shell::HardwareButton button) const {
    return model_.commands().canPress(button);
}

void DevicesShellCommands::press(shell::HardwareButton button, std::optional<std::string> id) {
    if (id) {
        model_.commands().press(button, *id);
    } else {
        model_.commands().press(button);
    }
}

bool DevicesShellCommands::canPerformSystemGesture(const std::string& name) const {
    return model_.commands().canPerformSystemGesture(name);
}

void DevicesShellCommands::performSystemGesture(const std::string& name) {
    model_.commands().performSystemGesture(name);
}

bool DevicesShellCommands::canRotate() const {
    return model_.commands().canRotate();
}

void DevicesShellCommands::rotate(bool clockwise) {
    model_.commands().rotate(clockwise);
}

void DevicesShellCommands::setPortrait() {
    model_.commands().setOrientation(ControlOrientation::portrait);
}

bool DevicesShellCommands::canShake() const {
    return model_.commands().canShake();
}

void DevicesShellCommands::shake() {
    model_.commands().shake();
}

bool DevicesShellCommands::canReconnect() const {
    return model_.commands().canReconnect();
}

void DevicesShellCommands::reconnectCurrent() {
    model_.commands().reconnectCurrent();
}

void DevicesShellCommands::saveScreenshot(const std::string& id) {
    model_.capture().saveScreenshot(id);
}

void DevicesShellCommands::copyScreenshot() {
    model_.capture().copyScreenshot();
}

bool DevicesShellCommands::isRecording(const std::optional<std::string>& id) const {
    return model_.capture().tool().isRecording(id);
}

std::optional<std::chrono::system_clock::time_point>
DevicesShellCommands::recordingStarted(const std::optional<std::string>& id) const {
    std::optional<CaptureTool::Recording> recording = model_.capture().tool().recording(id);
    return recording ? std::optional(recording->started) : std::nullopt;
}

void DevicesShellCommands::toggleRecording() {
    model_.capture().toggleRecording();
}

void DevicesShellCommands::pasteAsTyping() {
    model_.commands().pasteAsTyping();
}

void DevicesShellCommands::openURL(const std::string& typed) {
    model_.install().openURL(typed);
}

bool DevicesShellCommands::install(const std::vector<std::string>& droppedFiles) {
    std::vector<std::filesystem::path> files(droppedFiles.begin(), droppedFiles.end());
    return model_.install().install(files);
}

bool DevicesShellCommands::hasManagedPlatform() const {
    return model_.install().managedPlatform().has_value();
}

void DevicesShellCommands::chooseAppToInstall() {
    model_.install().chooseAppToInstall();
}

void DevicesShellCommands::disconnectSelected() {
    model_.selection().disconnectSelected();
}

void DevicesShellCommands::disconnectAllForUser() {
    SessionTeardown* teardown = &model_.teardown();
    tasks_.run("disconnect all", [teardown](std::stop_token) { return teardown->disconnectAllForUser(); });
}

} // namespace obrisk
