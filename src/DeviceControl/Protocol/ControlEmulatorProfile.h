#pragma once

// The boot profile of an Android emulator. Raw values equal the case names; the control call's
// word "lean" for slim is the lifecycle's business, not this type's.

#include "DeviceControl/Protocol/ControlChoice.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace obrisk {

enum class ControlEmulatorProfile : std::uint8_t { standard, slim, headless };

template <>
struct ControlChoiceTraits<ControlEmulatorProfile> {
    static constexpr std::array<std::string_view, 3> rawValues{"standard", "slim", "headless"};
};

} // namespace obrisk
