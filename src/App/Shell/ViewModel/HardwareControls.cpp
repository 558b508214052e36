#include "App/Shell/ViewModel/HardwareControls.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellStage.h"

#include <cmath>
#include <cstdio>

namespace obrisk {

std::string HardwareControls::title(HardwareButton button,
                                    std::optional<ControlDeviceFormFactor> formFactor) {
    switch (button) {
    case HardwareButton::home:
        return formFactor == ControlDeviceFormFactor::watch ? "Press Digital Crown" : "Home";
    case HardwareButton::lock:
        return "Lock";
    case HardwareButton::volumeUp:
        return "Volume Up";
    case HardwareButton::volumeDown:
        return "Volume Down";
    case HardwareButton::sideButton:
        return "Side Button";
    case HardwareButton::crownUp:
        return "Turn Crown Up";
    case HardwareButton::crownDown:
        return "Turn Crown Down";
    case HardwareButton::back:
        return "Back";
    case HardwareButton::recents:
        return "Recents";
    }
    return {};
}

std::string HardwareControls::symbol(HardwareButton button,
                                     std::optional<ControlDeviceFormFactor> formFactor) {
    switch (button) {
    case HardwareButton::home:
        return formFactor == ControlDeviceFormFactor::watch ? "digitalcrown.horizontal.press" : "house";
    case HardwareButton::lock:
        return "lock";
    case HardwareButton::volumeUp:
        return "speaker.plus";
    case HardwareButton::volumeDown:
        return "speaker.minus";
    case HardwareButton::sideButton:
        return "button.vertical.right.press";
    case HardwareButton::crownUp:
        return "digitalcrown.arrow.counterclockwise";
    case HardwareButton::crownDown:
        return "digitalcrown.arrow.clockwise";
    case HardwareButton::back:
        return "chevron.backward";
    case HardwareButton::recents:
        return "square.grid.2x2";
    }
    return {};
}

std::optional<DeviceShortcut::Case> HardwareControls::shortcut(HardwareButton button) {
    switch (button) {
    case HardwareButton::home:
        return DeviceShortcut::Case::home;
    case HardwareButton::lock:
        return DeviceShortcut::Case::lock;
    case HardwareButton::volumeUp:
        return DeviceShortcut::Case::volumeUp;
    case HardwareButton::volumeDown:
        return DeviceShortcut::Case::volumeDown;
    case HardwareButton::back:
        return DeviceShortcut::Case::back;
    default:
        return std::nullopt;
    }
}

std::optional<std::string> HardwareControls::disabledReason(ShellInventory& inventory, ShellStage& stage,
                                                            HardwareButton button) {
    std::optional<shell::DeviceTarget> target = inventory.selectedTarget();
    if (!stage.isLive() || !target) {
        return "Connect a device first.";
    }
    if (!target->supportedHardwareButtons().contains(button)) {
        return "This device does not support this hardware control.";
    }
    if (stage.simulatorInputTakenOver()) {
        return "Take back the simulator's input to use hardware controls.";
    }
    return std::nullopt;
}

std::string HardwareControls::tooltip(ShellInventory& inventory, ShellStage& stage, HardwareButton button) {
    std::optional<shell::DeviceTarget> target = inventory.selectedTarget();
    std::optional<ControlDeviceFormFactor> formFactor =
        target ? std::optional(target->formFactor()) : std::nullopt;
    std::string text = title(button, formFactor);
    if (std::optional<std::string> reason = disabledReason(inventory, stage, button)) {
        return text + ": " + *reason;
    }
    if (std::optional<DeviceShortcut::Case> key = shortcut(button)) {
        return text + " (" + DeviceShortcut::glyphs(*key) + ")";
    }
    return text;
}

std::vector<std::vector<HardwareButton>>
HardwareControls::groups(std::optional<ControlDeviceFormFactor> formFactor,
                         const HardwareButtons& supported) {
    if (formFactor == ControlDeviceFormFactor::watch) {
        return {{HardwareButton::home, HardwareButton::sideButton},
                {HardwareButton::crownUp, HardwareButton::crownDown}};
    }
    if (supported.contains(HardwareButton::back)) {
        // Android's navigation keys in the order its own bar shows them.
        return {{HardwareButton::back, HardwareButton::home, HardwareButton::recents},
                {HardwareButton::lock},
                {HardwareButton::volumeDown, HardwareButton::volumeUp}};
    }
    return {{HardwareButton::home, HardwareButton::lock},
            {HardwareButton::volumeDown, HardwareButton::volumeUp}};
}

ToolButtonState HardwareControls::rotate(ShellStage& stage) {
    return {.title = "Rotate",
            .symbol = "rotate.right",
            .disabledReason = stage.unsupportedReason(shell::ControlFeature::orientation)};
}

ToolButtonState HardwareControls::screenshot() {
    return {.title = "Screenshot", .symbol = "camera"};
}

std::optional<ToolButtonState> HardwareControls::record(ShellInventory& inventory, ShellStage& stage,
                                                        ShellDeviceCommands& commands) {
    if (commands.isRecording(inventory.selectedID())) {
        return std::nullopt;
    }
    return ToolButtonState{.title = "Record",
                           .symbol = "record.circle",
                           .disabledReason = stage.unsupportedReason(shell::ControlFeature::recording)};
}

std::optional<std::string> HardwareControls::screenshotTarget(ShellInventory& inventory,
                                                              ShellDeviceWindows& windows) {
    if (std::optional<std::string> key = windows.poppedOutKeyID()) {
        return key;
    }
    return inventory.selectedID();
}

std::string HardwareControls::elapsed(double seconds) {
    long total = std::max(0L, static_cast<long>(std::floor(seconds)));
    long hours = total / 3600;
    long minutes = (total / 60) % 60;
    long rest = total % 60;
    char text[32];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, rest);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", minutes, rest);
    }
    return text;
}

} // namespace obrisk
