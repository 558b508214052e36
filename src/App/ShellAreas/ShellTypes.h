#pragma once

// The device facts the shell shows are the app model's own values: inventory rows, the shown
// device's phase, the popped-out windows, a stale claim, a reconnect under way, the hardware
// buttons and the features views ask about. The shell names them in its namespace as well, so a
// view reads `shell::DeviceTarget` and the model's `DeviceTarget` as one type.
//
//   shell::DeviceTarget row = shell::DeviceTarget::make("sim:1", shell::DeviceKind::simulator, "1",
//                                                       "iPhone", "", shell::DeviceAvailability::ready());
//
// Moderately light: the model's value headers only.

#include "App/Model/ControlFeature.h"
#include "App/Model/ModelState.h"
#include "App/Model/SessionReconnect.h"
#include "Devices/Contract/DeviceKind.h"
#include "Devices/Contract/DeviceTarget.h"

namespace obrisk::shell {

using obrisk::ConnectionPhase;
using obrisk::ControlFeature;
using obrisk::DeviceAvailability;
using obrisk::DeviceKind;
using obrisk::DeviceTarget;
using obrisk::HardwareButton;
using obrisk::HardwareButtons;
using obrisk::PoppedOut;
using obrisk::SessionReconnect;
using obrisk::StaleClaim;

constexpr bool isAndroid(DeviceKind kind) noexcept {
    return kind == DeviceKind::androidPhone || kind == DeviceKind::emulator;
}

} // namespace obrisk::shell
