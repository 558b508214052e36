#pragma once

// The two fixed tables of simulator typing: a US keyboard from characters to keyboard-page usages
// with a shift flag, and the control protocol's named keys to actions.
//
//   SimKeyboard::usage(U'A')            -> {4, shifted}
//   SimKeyboard::usage("é")            -> nothing (a simulator takes keys only as a US keyboard sends them)
//   SimKeyboard::action(ControlKey::home) -> consumer 64
//
// Pure functions; never fail.

#include "DeviceControl/Protocol/ControlKey.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace obrisk {

struct SimKeyboard {
    static constexpr std::uint32_t keyboardPage = 7;
    static constexpr std::uint32_t consumerPage = 12;
    static constexpr std::uint32_t leftShift = 225;

    struct Usage {
        std::uint32_t usage = 0;
        bool shifted = false;
        friend bool operator==(const Usage&, const Usage&) = default;
    };

    struct Action {
        enum class Kind { consumer, keyboard, crown, back, recents };
        Kind kind = Kind::consumer;
        std::uint32_t usage = 0; // consumer and keyboard
        double crownDelta = 0; // crown
        friend bool operator==(const Action&, const Action&) = default;
    };

    // The key of one character (a code point).
    static std::optional<Usage> usage(char32_t character);
    // The key of one character given as UTF-8; text of more than one code point has no key.
    static std::optional<Usage> usage(std::string_view character);
    static Action action(ControlKey key);
};

} // namespace obrisk
