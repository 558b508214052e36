#pragma once

// The device's input and display turns as the phone takes them: Android key codes and their names,
// and the display rotation as the phone's orientation.

#include "phone/Phone.h"

#include <optional>
#include <string>

namespace obrisk::testbed {

// The display rotation n (0..3) turns the picture n quarter turns counter-clockwise.
PhoneOrientation adbOrientationOf(int rotation);
int adbRotationOf(PhoneOrientation orientation);

// An Android key code by its name ("KEYCODE_HOME", "KEYCODE_A") or its number; nothing for another word.
std::optional<int> adbKeyCode(const std::string& name);
// Presses (or releases) an Android key on the phone: the buttons, back as the edge swipe, letters,
// digits and editing keys as keyboard usages; other codes do nothing.
void adbPressKey(Phone& shown, int code, bool down);

} // namespace obrisk::testbed
