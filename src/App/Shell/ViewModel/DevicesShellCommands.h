/*
 * Declares the device commands as a thin layer that holds three references and no state of its
 * own: the model's parts, the observer list shared with the shell's other areas, and the runner
 * for commands that run as tasks.
 */
#pragma once

// The shell's commands to the device in front, over the app model's commands, capture, install
// and sessions.
// Part of DevicesShellModel; main thread only.

#include "App/ShellAreas/ShellDeviceCommands.h"

namespace obrisk {

// Forward declarations are enough here because the class holds only references; the source file
// includes the full types.
struct ShellParts;
class ShellChanges;
class ShellTasks;

class DevicesShellCommands final : public ShellDeviceCommands {
public:
    // Nothing is copied or owned, so all three arguments must outlive this object.
    // DevicesShellModel passes its own members.
    DevicesShellCommands(const ShellParts& parts, ShellChanges& changes, ShellTasks& tasks)
        : parts_(parts), changes_(changes), tasks_(tasks) { }

    Subscription observe(std::function<void()> changed) override;
    bool canPress(shell::HardwareButton button) const override;
    void press(shell::HardwareButton button, std::optional<std::string> id) override;
    bool canPerformSystemGesture(const std::string& name) const override;
    void performSystemGesture(const std::string& name) override;
    bool canRotate() const override;
    void rotate(bool clockwise) override;
    void setPortrait() override;
    bool canShake() const override;
    void shake() override;
    bool canReconnect() const override;
    void reconnectCurrent() override;
    void saveScreenshot(const std::string& id) override;
    void copyScreenshot() override;
    bool isRecording(const std::optional<std::string>& id) const override;
    std::optional<std::chrono::system_clock::time_point>
    recordingStarted(const std::optional<std::string>& id) const override;
    void toggleRecording() override;
    void pasteAsTyping() override;
    void openURL(const std::string& typed) override;
    bool install(const std::vector<std::string>& droppedFiles) override;
    bool hasManagedPlatform() const override;
    void chooseAppToInstall() override;
    void disconnectSelected() override;
    void disconnectAllForUser() override;

private:
    // Refers to the owner's ShellParts, so binding it to a temporary would leave it dangling.
    const ShellParts& parts_;
    ShellChanges& changes_;
    // Used by disconnectAllForUser alone.
    ShellTasks& tasks_;
};

} // namespace obrisk
