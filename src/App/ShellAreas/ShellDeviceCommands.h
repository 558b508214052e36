#pragma once

// The commands the menus, the action bar and the windows give the device in front: its buttons,
// gestures, orientation, shake and its own reconnect; screenshots and recordings; typing, opening
// addresses and installing apps; and disconnecting.
//
//   if (commands.canPress(shell::HardwareButton::home)) commands.press(shell::HardwareButton::home);
//
// Light header.

#include "App/ShellAreas/ShellArea.h"
#include "App/ShellAreas/ShellTypes.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class ShellDeviceCommands : public ShellArea {
public:
    virtual bool canPress(shell::HardwareButton button) const = 0;
    virtual void press(shell::HardwareButton button, std::optional<std::string> id = std::nullopt) = 0;
    virtual bool canPerformSystemGesture(const std::string& name) const = 0;
    virtual void performSystemGesture(const std::string& name) = 0;
    virtual bool canRotate() const = 0;
    virtual void rotate(bool clockwise) = 0;
    virtual void setPortrait() = 0;
    virtual bool canShake() const = 0;
    virtual void shake() = 0;
    virtual bool canReconnect() const = 0;
    virtual void reconnectCurrent() = 0;

    virtual void saveScreenshot(const std::string& id) = 0;
    virtual void copyScreenshot() = 0;
    virtual bool isRecording(const std::optional<std::string>& id) const = 0;
    virtual std::optional<std::chrono::system_clock::time_point>
    recordingStarted(const std::optional<std::string>& id) const = 0;
    virtual void toggleRecording() = 0;

    virtual void pasteAsTyping() = 0;
    virtual void openURL(const std::string& typed) = 0;
    virtual bool install(const std::vector<std::string>& droppedFiles) = 0;
    virtual bool hasManagedPlatform() const = 0;
    virtual void chooseAppToInstall() = 0;

    virtual void disconnectSelected() = 0;
    virtual void disconnectAllForUser() = 0;
};

} // namespace obrisk
