#pragma once

// The whole screen as one scene: the app in front (or the home screen) under the status bar, and the
// overlays the state holds over them, in the order they stack.

#include "PhoneScene.h"

namespace obrisk::testbed {

struct PhoneState;

PhoneNode phoneFrame(PhoneState& s);

} // namespace obrisk::testbed
