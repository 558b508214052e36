#pragma once

// The phone as it is at any moment, held by the parts that each keep one concern (the device's own
// settings, the apps, what the apps hold, the field being edited, the overlays, the Chatter writer, the
// touch in progress), and the actions that move more than one of them: opening an app ends editing and
// closes the overlays, a system alert takes the keyboard away. Every screen and the system chrome are
// built from it, and the scene they make is kept here until the state changes. Private to the phone.

#include "PhoneAppStack.h"
#include "PhoneApps.h"
#include "PhoneChatter.h"
#include "PhoneEditor.h"
#include "PhoneHost.h"
#include "PhoneOverlays.h"
#include "PhoneScene.h"
#include "PhoneStyle.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace obrisk::testbed {

// The device's own settings: how it is turned and looks, what the status bar is told to show, whether
// the screen is off, the pasteboard and the volume.
struct PhoneDeviceState {
    PhoneOrientation orientation = PhoneOrientation::portrait;
    PhoneAppearance appearance = PhoneAppearance::light;
    std::string contentSize = "large";
    bool contrast = false;
    PhoneStatusBar statusBar;
    bool screenOff = false;
    std::string pasteboard;
    int volume = 8;
};

// What the apps hold: switches and field texts by key, the catalogue's basket, the last answer to
// an alert, the network demo's requests and Safari's page.
struct PhoneContents {
    std::map<std::string, bool> switches;
    std::map<std::string, std::string> texts;
    std::set<int> basket;
    std::string alertAnswer;
    int networkRequests = 0; // taps of the network demo's button
    std::string safariURL = "https://example.com";
};

// The finger on the screen, from its touch down to its lift.
struct PhoneTouchState {
    bool active = false;
    PhonePoint start;
    PhonePoint last;
    PhoneClock::time_point began;
    bool moved = false;
    bool longPressed = false;
    bool fromBottomEdge = false;
    std::string pressedKey;
    std::function<void()> tap;
    std::function<void()> longPress;
    std::string scrollKey;
    double scrollStart = 0;
    double scrollMax = 0;
};

struct PhoneState {
    explicit PhoneState(PhoneConfig config);

    PhoneConfig config;
    PhoneDeviceState device;
    PhoneAppStack apps;
    PhoneContents contents;
    PhoneEditor editor;
    PhoneOverlays overlays;
    PhoneChatter chatter;
    PhoneTouchState touch;
    // When the home button was last pressed: a second press soon after opens the switcher.
    std::optional<PhoneClock::time_point> lastHomePress;
    // Whether the screen shows what the state is, and the scene built from it until it changes.
    bool dirty = true;
    std::optional<PhoneNode> scene;

    PhoneClock::time_point now() const { return config.now ? config.now() : PhoneClock::now(); }
    // Logical size in points of the current orientation.
    PhoneRect bounds() const;
    bool landscape() const;
    PhoneStyle style() const;
    void changed() {
        dirty = true;
        scene.reset();
    }
    // A line for the device log from the app (SpringBoard when empty).
    void log(const std::string& bundleID, const std::string& message);

    // ---- apps ----
    // Brings the app forward, starting its process when it does not run.
    void open(const std::string& bundleID);
    void goHome();
    // A page deeper in the app in front, and back from it.
    void push(const std::string& page);
    void pop();
    // The Android back key: closes the topmost of an overlay, the keyboard and a page, and on an
    // app's first screen leaves the app for the home screen (the app keeps running).
    void back();
    bool runShortcut(const std::string& bundleID, const std::string& type);
    bool chatterRunning() const { return apps.running.contains(PhoneApps::chatter); }

    // ---- editing ----
    void focusField(const std::string& key);
    void endEditing();
    // Typed text: a line break ends editing in a one-line field, after what came before it.
    void insertText(const std::string& text);
    void deleteBackward();
    void moveCaret(std::uint32_t arrowUsage);
    // What a hardware keyboard's Command shortcut does (select all, copy, cut, paste).
    void commandKey(std::uint32_t usage);
    // A key of a hardware keyboard, by its usage.
    void hidKey(std::uint32_t usage, bool down);
    double keyboardHeight() const { return landscape() ? 180 : 270; }

    // ---- overlays ----
    void showAlert(PhoneAlert alert);
    bool alertShown() const { return overlays.alert && apps.front == overlays.alertOwner; }
};

} // namespace obrisk::testbed
