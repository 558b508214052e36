#include "PhoneFrame.h"

#include "PhoneApps.h"
#include "PhoneChrome.h"
#include "PhoneControls.h"
#include "PhoneScreens.h"

#include <algorithm>
#include <map>

namespace obrisk::testbed {

namespace {

// The built-in apps' screens by bundle ID, and whether each is a grouped list (drawn on the grouped
// background) rather than a plain page.
struct PhoneOwnScreen {
    PhoneNode (*build)(PhoneState&, const PhoneRect&);
    bool grouped;
};

const std::map<std::string, PhoneOwnScreen>& phoneOwnScreens() {
    static const std::map<std::string, PhoneOwnScreen> screens{
        {PhoneApps::settings, {phoneSettingsScreen, true}},
        {PhoneApps::notes, {phoneNotesScreen, false}},
        {PhoneApps::catalogue, {phoneCatalogueScreen, false}},
        {PhoneApps::alerts, {phoneAlertsScreen, true}},
        {PhoneApps::chatter, {phoneChatterScreen, true}},
        {PhoneApps::checkout, {phoneCheckoutScreen, false}},
        {PhoneApps::network, {phoneNetworkScreen, true}},
        {PhoneApps::safari, {phoneSafariScreen, false}},
    };
    return screens;
}

// The app in front: its own screen, and the keyboard or the home indicator below it.
PhoneNode phoneAppScreen(PhoneState& s, const PhoneRect& bounds) {
    PhoneStyle look = s.style();
    std::string bundle = *s.apps.front;
    PhoneNode screen = phoneGroup("app", bounds);
    auto own = phoneOwnScreens().find(bundle);
    bool grouped = own != phoneOwnScreens().end() && own->second.grouped;
    screen.paint = phoneFillPaint(grouped ? look.background() : look.plainBackground());
    double keyboard = s.editor.focus ? s.keyboardHeight() : 0;
    PhoneRect content{0, phoneStatusHeight(bounds), bounds.width,
                      bounds.height - phoneStatusHeight(bounds) -
                          std::max(keyboard, phoneSafeBottom(bounds))};
    if (own != phoneOwnScreens().end()) {
        screen.add(own->second.build(s, content));
    } else {
        screen.add(phoneSceneScreen(s, content, bundle));
    }
    if (s.editor.focus) {
        screen.add(phoneKeyboardNode(s, bounds));
    } else {
        screen.add(phoneHomeIndicator(s, bounds, false));
    }
    return screen;
}

} // namespace

PhoneNode phoneFrame(PhoneState& s) {
    PhoneRect b = s.bounds();
    // The home screen and an app's screen each paint every pixel of the bounds opaquely, so the
    // root paints nothing of its own: a fill here would be drawn over in full on every frame.
    PhoneNode root = phoneGroup("root", b);
    if (s.apps.front && s.apps.running.contains(*s.apps.front) && s.apps.find(*s.apps.front)) {
        root.add(phoneAppScreen(s, b));
    } else {
        s.apps.front.reset();
        root.add(phoneHomeScreen(s, b));
    }
    root.add(phoneStatusBarNode(s, b));
    if (s.overlays.switcher) {
        root.add(phoneSwitcherNode(s, b));
    }
    if (s.overlays.notificationCenter) {
        root.add(phoneNotificationCenterNode(s, b));
    } else if (!s.overlays.banners.empty()) {
        root.add(phoneBannerNode(s, b));
    }
    if (s.overlays.quickActionsFor) {
        root.add(phoneQuickActionsNode(s, b));
    }
    if (s.alertShown()) {
        root.add(phoneAlertNode(s, b));
    }
    return root;
}

} // namespace obrisk::testbed
