/*
 * Turns Android's key codes and display rotations into the phone's own terms. A key takes two
 * steps: adbKeyCode makes a number of its name, and adbPressKey sends that number to one of the
 * phone's buttons or, through adbKeyUsage, to its keyboard. No state is kept between calls, so a
 * press and its release are two calls with the same code.
 */
#include "AdbPhoneInput.h"

#include <cctype>
#include <cstdint>
#include <map>

namespace obrisk::testbed {

namespace {

// Android key codes the phone understands: letters and digits as keyboard usages, and the buttons.
std::optional<std::uint32_t> adbKeyUsage(int code) {
    // Both numberings run in the same order, so an offset is enough: C is 31, and 4 + 31 - 29 = 6.
    // Zero is handled apart because it comes before 1 in Android's codes but after 9 in the
    // keyboard usages.
    if (code >= 29 && code <= 54) {
        return static_cast<std::uint32_t>(4 + code - 29); // A..Z
    }
    if (code >= 8 && code <= 16) {
        return static_cast<std::uint32_t>(30 + code - 8); // 1..9
    }
    switch (code) {
    case 7:
        return 39; // 0
    case 62:
        return 44; // space
    case 66:
        return 40; // enter
    case 67:
        return 42; // delete
    case 61:
        return 43; // tab
    case 111:
        return 41; // escape
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<int> adbKeyCode(const std::string& name) {
    static const std::map<std::string, int> named = {
        {"KEYCODE_HOME", 3},       {"KEYCODE_BACK", 4},         {"KEYCODE_POWER", 26},
        {"KEYCODE_VOLUME_UP", 24}, {"KEYCODE_VOLUME_DOWN", 25}, {"KEYCODE_ENTER", 66},
        {"KEYCODE_DEL", 67},       {"KEYCODE_SPACE", 62},       {"KEYCODE_TAB", 61},
        {"KEYCODE_ESCAPE", 111},   {"KEYCODE_APP_SWITCH", 187}, {"KEYCODE_WAKEUP", 224},
        {"KEYCODE_SLEEP", 223},    {"KEYCODE_MENU", 82}};
    if (auto found = named.find(name); found != named.end()) {
        return found->second;
    }
    // The prefix has eight characters, so the letter is at index 8: "KEYCODE_C" gives 29 + 2 = 31.
    if (name.size() == 9 && name.starts_with("KEYCODE_") &&
        std::isupper(static_cast<unsigned char>(name[8]))) {
        return 29 + (name[8] - 'A');
    }
    // stoi throws for a word without a number or one out of range. It also stops quietly at
    // trailing text, so "66x" is refused because only 2 of its 3 characters were used.
    try {
        std::size_t used = 0;
        int code = std::stoi(name, &used);
        return used == name.size() ? std::optional<int>(code) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

PhoneOrientation adbOrientationOf(int rotation) {
    const PhoneOrientation turns[] = {PhoneOrientation::portrait, PhoneOrientation::landscapeLeft,
                                      PhoneOrientation::portraitUpsideDown, PhoneOrientation::landscapeRight};
    // The mask keeps the index within the table for any number: 5 gives 1 and -1 gives 3.
    return turns[rotation & 3];
}

int adbRotationOf(PhoneOrientation orientation) {
    switch (orientation) {
    case PhoneOrientation::landscapeLeft:
        return 1;
    case PhoneOrientation::portraitUpsideDown:
        return 2;
    case PhoneOrientation::landscapeRight:
        return 3;
    default:
        return 0;
    }
}

void adbPressKey(Phone& shown, int code, bool down) {
    std::optional<PhoneButton> button;
    if (code == 3) {
        button = PhoneButton::home;
    } else if (code == 26 || code == 223) {
        button = PhoneButton::lock;
    } else if (code == 24) {
        button = PhoneButton::volumeUp;
    } else if (code == 25) {
        button = PhoneButton::volumeDown;
    } else if (code == 4) {
        button = PhoneButton::back;
    } else if (code == 187) {
        button = PhoneButton::recents;
    }
    if (button) {
        shown.button(*button, down);
    } else if (auto usage = adbKeyUsage(code)) {
        shown.key(*usage, down);
    }
}

} // namespace obrisk::testbed
