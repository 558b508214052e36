#pragma once

// The system's own part of the screen, around and over the apps: the status bar, the home screen and
// the home indicator, the on-screen keyboard, and the overlays (a system alert, a notification
// banner, the notification centre, the app switcher, an icon's quick actions). Built from the phone's
// state like the apps' screens; each kind in a file of its own: PhoneChrome<Part>.cpp.

#include "PhoneScene.h"

namespace obrisk::testbed {

struct PhoneState;

// The time, the radios and the battery across the top.
PhoneNode phoneStatusBarNode(PhoneState& s, const PhoneRect& bounds);
// The wallpaper with every app's icon, shown while no app is in front.
PhoneNode phoneHomeScreen(PhoneState& s, const PhoneRect& bounds);
// The bar at the bottom edge that a swipe up starts on; `system` when the home screen owns it.
PhoneNode phoneHomeIndicator(PhoneState& s, const PhoneRect& bounds, bool system);
// The keyboard under the focused field.
PhoneNode phoneKeyboardNode(PhoneState& s, const PhoneRect& bounds);
PhoneNode phoneAlertNode(PhoneState& s, const PhoneRect& bounds);
PhoneNode phoneBannerNode(PhoneState& s, const PhoneRect& bounds);
PhoneNode phoneNotificationCenterNode(PhoneState& s, const PhoneRect& bounds);
PhoneNode phoneSwitcherNode(PhoneState& s, const PhoneRect& bounds);
PhoneNode phoneQuickActionsNode(PhoneState& s, const PhoneRect& bounds);

} // namespace obrisk::testbed
