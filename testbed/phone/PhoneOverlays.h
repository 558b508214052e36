#pragma once

// What the system shows over the screen: a system alert, notification banners and the notification
// centre behind them, the app switcher and an icon's quick actions.

#include "PhoneHost.h"
#include "PhoneTypes.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

struct PhoneAlertButton {
    std::string title;
    bool destructive = false;
    bool preferred = false;
    std::function<void()> action;
};

struct PhoneAlert {
    std::string title;
    std::string message;
    std::vector<PhoneAlertButton> buttons;
};

struct PhoneBanner {
    PhoneNotification notification;
    PhoneClock::time_point until;
};

struct PhoneOverlays {
    // A system alert belongs to the app in front when it was raised: it hides while another app or
    // the home screen is shown and comes back with its app, and goes when its app ends.
    std::optional<PhoneAlert> alert;
    std::optional<std::string> alertOwner;
    std::deque<PhoneBanner> banners;
    std::vector<PhoneNotification> notificationCenterItems;
    bool notificationCenter = false;
    bool switcher = false;
    // The app whose quick actions show, beside its icon's frame.
    std::optional<std::string> quickActionsFor;
    PhoneRect quickActionsAnchor;

    // Opening an app or going home closes the switcher, the notification centre and quick actions.
    void closePanels() {
        switcher = false;
        notificationCenter = false;
        quickActionsFor.reset();
    }
};

} // namespace obrisk::testbed
