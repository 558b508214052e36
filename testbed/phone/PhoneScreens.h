#pragma once

// The apps' screens, each built afresh from the phone's state inside `content` (the area between the
// status bar and the keyboard or the home indicator), each in a file of its own: PhoneScreen<App>.cpp.

#include "PhoneScene.h"

#include <string>

namespace obrisk::testbed {

struct PhoneState;

// Settings: its root page with Wi-Fi, Bluetooth, General and Display & Brightness behind it.
PhoneNode phoneSettingsScreen(PhoneState& s, const PhoneRect& content);
// Notes: a title and a note, with their character count.
PhoneNode phoneNotesScreen(PhoneState& s, const PhoneRect& content);
// Catalogue: 200 items in a long list, an item's page, and the basket.
PhoneNode phoneCatalogueScreen(PhoneState& s, const PhoneRect& content);
// Alerts: buttons that each ask a question in a system alert, and one that crashes the app.
PhoneNode phoneAlertsScreen(PhoneState& s, const PhoneRect& content);
// Chatter: the rate and level of the lines it writes to the device log, and a burst of lines.
PhoneNode phoneChatterScreen(PhoneState& s, const PhoneRect& content);
// The network demo: a button that asks its process for a request.
PhoneNode phoneNetworkScreen(PhoneState& s, const PhoneRect& content);
// Checkout: a page with the faults an accessibility audit flags.
PhoneNode phoneCheckoutScreen(PhoneState& s, const PhoneRect& content);
// Safari: the page it opened.
PhoneNode phoneSafariScreen(PhoneState& s, const PhoneRect& content);
// An installed app: the scene its bundle describes, or a greeting when it describes none.
PhoneNode phoneSceneScreen(PhoneState& s, const PhoneRect& content, const std::string& bundleID);

} // namespace obrisk::testbed
