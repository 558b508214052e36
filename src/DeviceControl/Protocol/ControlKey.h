#pragma once

// A key or hardware button an agent can press; each device controller maps it to its own input.
// Raw values equal the case names ("volumeUp", "crownDown"), except that the C++ enumerator for
// "delete" is deleteKey. Use rawValue, choiceFromRaw<ControlKey>, allCases<ControlKey>() and
// choiceToJSON/choiceFromJSON from ControlChoice.h.

#include "DeviceControl/Protocol/ControlChoice.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace obrisk {

enum class ControlKey : std::uint8_t {
    home,
    back,
    recents,
    lock,
    volumeUp,
    volumeDown,
    enter,
    deleteKey,
    tab,
    escape,
    up,
    down,
    left,
    right,
    sideButton,
    crownUp,
    crownDown,
};

template <>
struct ControlChoiceTraits<ControlKey> {
    static constexpr std::array<std::string_view, 17> rawValues{
        "home",   "back", "recents", "lock", "volumeUp", "volumeDown", "enter",   "delete",   "tab",
        "escape", "up",   "down",    "left", "right",    "sideButton", "crownUp", "crownDown"};
};

// The watch's side button and crown; the last three cases.
constexpr bool isWatchOnly(ControlKey key) noexcept {
    return key >= ControlKey::sideButton;
}

} // namespace obrisk
