#pragma once

// The faces of a device's physical buttons and the device action bar's rules: each button's title,
// symbol and shortcut (a watch's home button is its Digital Crown), why a button cannot be pressed
// now, its tooltip, the groups the action bar shows, and the bar's capture controls.
//
//   HardwareControls::title(shell::HardwareButton::home, ControlDeviceFormFactor::watch);
//   // "Press Digital Crown"
//   std::optional<std::string> why = HardwareControls::disabledReason(inventory, stage,
//                                                                   shell::HardwareButton::lock);
//
// Main thread only where it reads the model. Light header.

#include "App/Kit/Look/ToolButtonLook.h"
#include "App/ShellAreas/ShellTypes.h"
#include "App/Stage/DeviceShortcut.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {
class ShellDeviceCommands;
class ShellDeviceWindows;
class ShellInventory;
class ShellStage;
} // namespace obrisk

namespace obrisk::HardwareControls {

std::string title(shell::HardwareButton button, std::optional<ControlDeviceFormFactor> formFactor);
std::string symbol(shell::HardwareButton button, std::optional<ControlDeviceFormFactor> formFactor);
std::optional<DeviceShortcut::Case> shortcut(shell::HardwareButton button);

// None when the shown device can press the button now.
std::optional<std::string> disabledReason(ShellInventory& inventory, ShellStage& stage,
                                          shell::HardwareButton button);
// "Lock: Connect a device first.", "Home (Ctrl+Shift+H)" or the bare title.
std::string tooltip(ShellInventory& inventory, ShellStage& stage, shell::HardwareButton button);

// The action bar's button groups for the form factor (none: a phone's); a device that has Back
// (Android) gets its navigation keys.
std::vector<std::vector<shell::HardwareButton>> groups(std::optional<ControlDeviceFormFactor> formFactor,
                                                       const shell::HardwareButtons& supported = {});

// The capture group's buttons.
ToolButtonState rotate(ShellStage& stage);
ToolButtonState screenshot();
// "Record" while the shown device is not recording (disabled with the model's reason), else none:
// the stop pill shows instead.
std::optional<ToolButtonState> record(ShellInventory& inventory, ShellStage& stage,
                                      ShellDeviceCommands& commands);
// The device a screenshot is for: the key popped-out window's, else the shown one.
std::optional<std::string> screenshotTarget(ShellInventory& inventory, ShellDeviceWindows& windows);
// The stop pill's running time: "0:07", "12:34", "1:02:03".
std::string elapsed(double seconds);

} // namespace obrisk::HardwareControls
