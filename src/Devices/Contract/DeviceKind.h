#pragma once

// The four kinds of device, in the order they are listed everywhere, by their text form:
// rawValue(DeviceKind::androidPhone) == "androidPhone", choiceFromRaw<DeviceKind>("simulator"),
// allCases<DeviceKind>(). Only the exact four texts read back ("Simulator" gives nothing).

#include "DeviceControl/Protocol/ControlChoice.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <array>
#include <cstdint>
#include <set>
#include <string_view>

namespace obrisk {

enum class DeviceKind : std::uint8_t { iPhone, simulator, androidPhone, emulator };

template <>
struct ControlChoiceTraits<DeviceKind> {
    static constexpr std::array<std::string_view, 4> rawValues{"iPhone", "simulator", "androidPhone",
                                                               "emulator"};
};

using DeviceKinds = std::set<DeviceKind>;

// Simulators and emulators; phones are real.
constexpr bool isVirtual(DeviceKind kind) noexcept {
    return kind == DeviceKind::simulator || kind == DeviceKind::emulator;
}

// The prefix every device id of the kind begins with: "iphone:", "sim:", "android:", "avd:".
constexpr std::string_view idPrefix(DeviceKind kind) noexcept {
    constexpr std::array<std::string_view, 4> prefixes{"iphone:", "sim:", "android:", "avd:"};
    return prefixes[static_cast<std::size_t>(kind)];
}

// The same kind as the control protocol names it.
constexpr ControlDeviceKind controlKind(DeviceKind kind) noexcept {
    switch (kind) {
    case DeviceKind::iPhone:
        return ControlDeviceKind::iPhone;
    case DeviceKind::simulator:
        return ControlDeviceKind::simulator;
    case DeviceKind::androidPhone:
        return ControlDeviceKind::androidPhone;
    case DeviceKind::emulator:
        return ControlDeviceKind::emulator;
    }
    return ControlDeviceKind::simulator;
}

} // namespace obrisk
