#pragma once

// What a wait for an element waits for: a matching element to show up ("present") or every
// matching element to be gone ("absent"). A named choice (ControlChoice.h):
// args.choice<ControlWaitState>("state"), rawValue(ControlWaitState::absent) == "absent".

#include "DeviceControl/Protocol/ControlChoice.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace obrisk {

enum class ControlWaitState : std::uint8_t { present, absent };

template <>
struct ControlChoiceTraits<ControlWaitState> {
    static constexpr std::array<std::string_view, 2> rawValues{"present", "absent"};
};

} // namespace obrisk
