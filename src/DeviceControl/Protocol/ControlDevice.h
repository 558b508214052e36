#pragma once

// One device as the app's host reports it to the control side, and the result of a managed
// emulator launch. Agents name devices by `id`.

#include "DeviceControl/Protocol/ControlChoice.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlEmulatorProfile.h"
#include "Runtime/UUID.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

// Whether a device can be used now: running and usable, not running, or present but not usable.
enum class ControlDeviceState : std::uint8_t { ready, stopped, blocked };
template <>
struct ControlChoiceTraits<ControlDeviceState> {
    static constexpr std::array<std::string_view, 3> rawValues{"ready", "stopped", "blocked"};
};

struct ControlDevice {
    std::string id{};
    ControlDeviceKind kind = ControlDeviceKind::simulator;
    std::string name{}; // shown to people and used in messages
    std::string detail{}; // may be empty
    ControlDeviceState state = ControlDeviceState::stopped;
    std::optional<std::string> reason{}; // why the device is in its state
    std::optional<std::string> link{}; // how the device is connected
    std::optional<double> bitrateMbps{};
    ControlDeviceFormFactor formFactor = ControlDeviceFormFactor::unknown;
    std::optional<std::string> unsupportedReason{}; // when present, agents cannot drive it at all

    // Simulators and emulators.
    bool isVirtual() const noexcept {
        return kind == ControlDeviceKind::simulator || kind == ControlDeviceKind::emulator;
    }
    ControlPlatform platform() const noexcept {
        return kind == ControlDeviceKind::simulator || kind == ControlDeviceKind::iPhone
                   ? ControlPlatform::iOS
                   : ControlPlatform::android;
    }

    bool operator==(const ControlDevice&) const = default;
};

struct ControlManagedEmulatorLaunch {
    ControlDevice device{};
    std::string serial{}; // the running emulator's Android serial
    UUID bootID{}; // names this boot
    ControlEmulatorProfile profile = ControlEmulatorProfile::standard;

    bool operator==(const ControlManagedEmulatorLaunch&) const = default;
};

} // namespace obrisk

template <>
struct std::hash<obrisk::ControlDevice> {
    std::size_t operator()(const obrisk::ControlDevice& device) const noexcept;
};
