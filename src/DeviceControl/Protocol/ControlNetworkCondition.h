#pragma once

// The network conditions a device can be set to. Raw values equal the case names; use rawValue,
// choiceFromRaw<ControlNetworkCondition> and allCases<ControlNetworkCondition>() from ControlChoice.h.

#include "DeviceControl/Protocol/ControlChoice.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace obrisk {

enum class ControlNetworkCondition : std::uint8_t { full, wifi, lte, threeG, edge, offline, packetLoss };

template <>
struct ControlChoiceTraits<ControlNetworkCondition> {
    static constexpr std::array<std::string_view, 7> rawValues{"full", "wifi",    "lte",       "threeG",
                                                               "edge", "offline", "packetLoss"};
};

} // namespace obrisk
