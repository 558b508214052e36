#pragma once

// The shell's view of devices popped out into windows of their own: which are out and which is
// the key window, and the commands that move a device between the stage and its window.
//
//   if (windows.canOpenSelectedInWindow()) windows.openDeviceWindow(*inventory.selectedID());
//
// Light header.

#include "App/ShellAreas/ShellArea.h"
#include "App/ShellAreas/ShellTypes.h"

#include <optional>
#include <string>

namespace obrisk {

class ShellDeviceWindows : public ShellArea {
public:
    virtual shell::PoppedOut poppedOut() const = 0;
    virtual bool selectedIsPoppedOut() const = 0;
    // The key window's device, when it shows another live device than the selected one.
    virtual std::optional<std::string> poppedOutKeyID() const = 0;
    virtual bool canOpenSelectedInWindow() const = 0;
    virtual void openDeviceWindow(const std::string& id) = 0;
    virtual void bringBack(const std::string& id) = 0;
    virtual void releaseDeviceWindow(const std::string& id) = 0;
    virtual void returnToMainWindow(const std::string& id) = 0;
    virtual void deviceWindowBecameKey(const std::string& id) = 0;
    virtual void deviceWindowResignedKey(const std::string& id) = 0;
    // Gives the device's picture keyboard focus.
    virtual void focus(const std::string& id) = 0;
};

} // namespace obrisk
