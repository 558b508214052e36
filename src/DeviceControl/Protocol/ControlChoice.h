#pragma once

// Named choices: closed sets of cases that travel by their raw value, the case name in lower camel
// case ("androidPhone", "portraitUpsideDown"; "iOS" keeps its capitals), matched exactly.
//
// A choice is an enum class whose enumerators run 0, 1, 2, ... in declaration order, with a
// specialisation of ControlChoiceTraits giving the raw values in the same order:
//
//   enum class ControlAppearance : std::uint8_t { light, dark };
//   template <> struct ControlChoiceTraits<ControlAppearance> {
//       static constexpr std::array<std::string_view, 2> rawValues{"light", "dark"};
//   };
//
// Then: rawValue(ControlAppearance::dark) == "dark"; choiceFromRaw<ControlAppearance>("dark");
// allCases<ControlAppearance>(); choiceToJSON(value) gives the raw value as a JSON string and
// choiceFromJSON<E>(json) reads it back, throwing JSONDecodeError for anything else. Enums compare
// and hash by case as they are.

#include "Runtime/JSONCoding.h"
#include "Runtime/JSONValue.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

template <typename E>
struct ControlChoiceTraits;

template <typename E>
concept ControlChoiceType = std::is_enum_v<E> && requires { ControlChoiceTraits<E>::rawValues; };

template <ControlChoiceType E>
constexpr std::size_t choiceCount = ControlChoiceTraits<E>::rawValues.size();

template <ControlChoiceType E>
constexpr std::string_view rawValue(E value) noexcept {
    return ControlChoiceTraits<E>::rawValues[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of one raw value; any other text gives nothing.
template <ControlChoiceType E>
constexpr std::optional<E> choiceFromRaw(std::string_view raw) noexcept {
    const auto& names = ControlChoiceTraits<E>::rawValues;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == raw) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

// Every case in declaration order.
template <ControlChoiceType E>
constexpr std::array<E, choiceCount<E>> allCases() noexcept {
    std::array<E, choiceCount<E>> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i] = static_cast<E>(i);
    }
    return cases;
}

template <ControlChoiceType E>
JSONValue choiceToJSON(E value) {
    return JSONValue(rawValue(value));
}

template <ControlChoiceType E>
E choiceFromJSON(const JSONValue& value) {
    const std::string* text = value.asString();
    if (!text) {
        throw JSONDecodeError(": expected a string");
    }
    auto choice = choiceFromRaw<E>(*text);
    if (!choice) {
        throw JSONDecodeError(": \"" + *text + "\" is not a valid value");
    }
    return *choice;
}

template <ControlChoiceType E>
struct JSONDecoder<E> {
    static E decode(const JSONValue& value) { return choiceFromJSON<E>(value); }
};

} // namespace obrisk
