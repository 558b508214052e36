/*
 * Maps characters and the control protocol's named keys to the usage numbers a simulator takes as
 * key presses. Text first passes a strict decoder that accepts exactly one UTF-8 code point; the
 * character then goes through range arithmetic for letters and a linear search of two constant
 * tables for the rest. Named keys take a separate switch. Nothing is stored between calls, so
 * their order does not matter.
 */
#include "Devices/Simulator/Input/SimKeyboard.h"

#include <array>
#include <utility>

namespace obrisk {

namespace {

// Unshifted characters of a US keyboard beyond the letters.
constexpr std::array<std::pair<char32_t, std::uint32_t>, 25> simPlainKeys{{
    {U'1', 30}, {U'2', 31}, {U'3', 32}, {U'4', 33},  {U'5', 34},  {U'6', 35},  {U'7', 36},
    {U'8', 37}, {U'9', 38}, {U'0', 39}, {U'\n', 40}, {U'\r', 40}, {U'\t', 43}, {U' ', 44},
    {U'-', 45}, {U'=', 46}, {U'[', 47}, {U']', 48},  {U'\\', 49}, {U';', 51},  {U'\'', 52},
    {U'`', 53}, {U',', 54}, {U'.', 55}, {U'/', 56},
}};

// Characters a US keyboard types with shift held.
constexpr std::array<std::pair<char32_t, std::uint32_t>, 21> simShiftedKeys{{
    {U'!', 30}, {U'@', 31}, {U'#', 32}, {U'$', 33}, {U'%', 34}, {U'^', 35}, {U'&', 36},
    {U'*', 37}, {U'(', 38}, {U')', 39}, {U'_', 45}, {U'+', 46}, {U'{', 47}, {U'}', 48},
    {U'|', 49}, {U':', 51}, {U'"', 52}, {U'~', 53}, {U'<', 54}, {U'>', 55}, {U'?', 56},
}};

// One code point from UTF-8, or nothing for malformed text or more than one code point.
std::optional<char32_t> simSingleCodePoint(std::string_view text) {
    // Must come before the lead byte is read, since an empty text has no first element.
    if (text.empty()) {
        return std::nullopt;
    }
    auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte's top bits give the sequence length. A continuation byte (0x80 to 0xbf) or a
    // byte from 0xf8 up fits no pattern and gives 0. For "é", bytes C3 A9, 0xC3 >> 5 is 6, so the
    // length is 2.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 0;
    // Requiring the exact size refuses both a cut-off character and a second one, and it keeps the
    // loop below inside the text.
    if (length == 0 || text.size() != length) {
        return std::nullopt;
    }
    // The mask drops the length bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. C3 A9 starts as
    // 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) {
            return std::nullopt;
        }
        value = value << 6 | (next & 0x3f);
    }
    return value;
}

} // namespace

std::optional<SimKeyboard::Usage> SimKeyboard::usage(char32_t character) {
    // Letters run in order from usage 4: 'c' gives 4 + 2 = 6, and 'C' gives the same 6 with the
    // shift flag.
    if (character >= U'a' && character <= U'z') {
        return Usage{static_cast<std::uint32_t>(4 + (character - U'a')), false};
    }
    if (character >= U'A' && character <= U'Z') {
        return Usage{static_cast<std::uint32_t>(4 + (character - U'A')), true};
    }
    for (const auto& [key, code] : simPlainKeys) {
        if (key == character) {
            return Usage{code, false};
        }
    }
    // Both tables share key codes, so '!' and '1' are both 30 and only the flag tells them apart.
    for (const auto& [key, code] : simShiftedKeys) {
        if (key == character) {
            return Usage{code, true};
        }
    }
    return std::nullopt;
}

std::optional<SimKeyboard::Usage> SimKeyboard::usage(std::string_view character) {
    // A carriage return or a newline alone gives 40, but the pair "\r\n" is two code points and
    // has no key.
    if (auto single = simSingleCodePoint(character)) {
        return usage(*single);
    }
    return std::nullopt;
}

SimKeyboard::Action SimKeyboard::action(ControlKey key) {
    using Kind = Action::Kind;
    switch (key) {
    case ControlKey::home:
        return {Kind::consumer, 64};
    case ControlKey::back:
        return {Kind::back};
    case ControlKey::recents:
        return {Kind::recents};
    case ControlKey::lock:
        return {Kind::consumer, 48};
    case ControlKey::volumeUp:
        return {Kind::consumer, 233};
    case ControlKey::volumeDown:
        return {Kind::consumer, 234};
    case ControlKey::enter:
        return {Kind::keyboard, 40};
    case ControlKey::deleteKey:
        return {Kind::keyboard, 42};
    case ControlKey::tab:
        return {Kind::keyboard, 43};
    case ControlKey::escape:
        return {Kind::keyboard, 41};
    case ControlKey::up:
        return {Kind::keyboard, 82};
    case ControlKey::down:
        return {Kind::keyboard, 81};
    case ControlKey::left:
        return {Kind::keyboard, 80};
    case ControlKey::right:
        return {Kind::keyboard, 79};
    case ControlKey::sideButton:
        return {Kind::consumer, 149};
    case ControlKey::crownUp:
        // A crown action leaves the usage at 0 and carries its turn in the third field, where the
        // sign gives the direction.
        return {Kind::crown, 0, -40};
    case ControlKey::crownDown:
        return {Kind::crown, 0, 40};
    }
    // Reached only by a value outside the listed keys, which then acts like home.
    return {Kind::consumer, 64};
}

} // namespace obrisk
