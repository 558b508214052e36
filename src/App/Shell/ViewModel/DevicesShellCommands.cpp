/*
 * Forwards the shell's device commands to the app model: presses, gestures, rotation, shaking,
 * reconnecting and typed paste go to the device commands, screenshots and recording to capture,
 * links and installs to install, and disconnecting to the selection or the teardown. The queries
 * read the same model objects that the actions call, so a view can ask first, but no action here
 * repeats its query. Nothing is cached, so an answer holds only until the model changes.
 * Disconnecting all is the one command run as a task; the others call the model directly.
 */
#include "App/Shell/ViewModel/DevicesShellCommands.h"

#include "App/Model/Capture/CaptureModel.h"
#include "App/Model/Install/InstallModel.h"
#include "App/Model/Sessions/SessionSelection.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Shell/ViewModel/ShellChanges.h"
#include "App/Shell/ViewModel/ShellParts.h"
#include "App/Shell/ViewModel/ShellTasks.h"

#include <filesystem>

namespace obrisk {

Subscription DevicesShellCommands::observe(std::function<void()> changed) {
    return changes_.observe(std::move(changed));
}

bool DevicesShellCommands::canPress(shell::HardwareButton button) const {
    return parts_.commands.canPress(button);
}

// An id sends the press to that device; without one the shorter overload leaves the target to the
// device commands.
void DevicesShellCommands::press(shell::HardwareButton button, std::optional<std::string> id) {
    if (id) {
        parts_.commands.press(button, *id);
    } else {
        parts_.commands.press(button);
    }
}

bool DevicesShellCommands::canPerformSystemGesture(const std::string& name) const {
    return parts_.commands.canPerformSystemGesture(name);
}

void DevicesShellCommands::performSystemGesture(const std::string& name) {
    parts_.commands.performSystemGesture(name);
}

bool DevicesShellCommands::canRotate() const {
    return parts_.commands.canRotate();
}

void DevicesShellCommands::rotate(bool clockwise) {
    parts_.commands.rotate(clockwise);
}

void DevicesShellCommands::setPortrait() {
    parts_.commands.setOrientation(ControlOrientation::portrait);
}

bool DevicesShellCommands::canShake() const {
    return parts_.commands.canShake();
}

void DevicesShellCommands::shake() {
    parts_.commands.shake();
}

bool DevicesShellCommands::canReconnect() const {
    return parts_.commands.canReconnect();
}

void DevicesShellCommands::reconnectCurrent() {
    parts_.commands.reconnectCurrent();
}

void DevicesShellCommands::saveScreenshot(const std::string& id) {
    parts_.capture.saveScreenshot(id);
}

void DevicesShellCommands::copyScreenshot() {
    parts_.capture.copyScreenshot();
}

bool DevicesShellCommands::isRecording(const std::optional<std::string>& id) const {
    return parts_.capture.tool().isRecording(id);
}

std::optional<std::chrono::system_clock::time_point>
DevicesShellCommands::recordingStarted(const std::optional<std::string>& id) const {
    std::optional<CaptureTool::Recording> recording = parts_.capture.tool().recording(id);
    // The start time is read only when there is a recording; otherwise the caller gets nullopt and
    // not a default time.
    return recording ? std::optional(recording->started) : std::nullopt;
}

void DevicesShellCommands::toggleRecording() {
    parts_.capture.toggleRecording();
}

void DevicesShellCommands::pasteAsTyping() {
    parts_.commands.pasteAsTyping();
}

void DevicesShellCommands::openURL(const std::string& typed) {
    parts_.install.openURL(typed);
}

bool DevicesShellCommands::install(const std::vector<std::string>& droppedFiles) {
    // The range constructor turns each string into a path, in order. An empty list still goes to
    // the model, whose answer is returned.
    std::vector<std::filesystem::path> files(droppedFiles.begin(), droppedFiles.end());
    return parts_.install.install(files);
}

bool DevicesShellCommands::hasManagedPlatform() const {
    return parts_.install.managedPlatform().has_value();
}

void DevicesShellCommands::chooseAppToInstall() {
    parts_.install.chooseAppToInstall();
}

void DevicesShellCommands::disconnectSelected() {
    parts_.selection.disconnectSelected();
}

void DevicesShellCommands::disconnectAllForUser() {
    // The task captures the teardown itself and not this, so it does not reach back into this
    // object while it runs. The teardown must outlive the task.
    SessionTeardown* teardown = &parts_.teardown;
    tasks_.run("disconnect all", [teardown](std::stop_token) { return teardown->disconnectAllForUser(); });
}

} // namespace obrisk
