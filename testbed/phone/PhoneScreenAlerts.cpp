/*
 * Builds the Alerts page: two buttons that put up a question through showAlert, one that reports a
 * crash to the host, and a line with the last answer. An answer comes back through the shared
 * state, not as a return value: the alert button's callback stores its text in the contents, logs
 * it and calls changed, and the next build of the page reads it.
 */
#include "PhoneScreens.h"

#include "PhoneApps.h"
#include "PhoneControls.h"

namespace obrisk::testbed {

PhoneNode phoneAlertsScreen(PhoneState& s, const PhoneRect& content) {
    PhoneStyle look = s.style();
    PhoneButtonPage page(look, s.bounds(), content, "alerts", "Alerts",
                         "Each button asks a question in a system s.overlays.alert.", s.touch.pressedKey);
    // Makes the callback for one alert button. The callback keeps its own copy of the text but
    // only a reference to the state, so the state must outlive any alert still showing.
    auto answer = [&s](std::string text) {
        return [&s, text] {
            s.contents.alertAnswer = text;
            s.log(PhoneApps::alerts, "The s.overlays.alert was answered: " + text);
            s.changed();
        };
    };
    page.button("alerts.notifications", "Ask for Notifications", look.tint(), [&s, answer] {
        PhoneAlert ask;
        ask.title = "“Alerts” Would Like to Send You Notifications";
        ask.message = "Notifications may include alerts, sounds and icon badges.";
        ask.buttons.push_back({"Don’t Allow", false, false, answer("Don’t Allow")});
        ask.buttons.push_back({"Allow", false, true, answer("Allow")});
        s.showAlert(std::move(ask));
    });
    page.button("alerts.delete", "Delete Everything", look.red(), [&s, answer] {
        PhoneAlert ask;
        ask.title = "Delete Everything?";
        ask.message = "This cannot be undone.";
        ask.buttons.push_back({"Cancel", false, false, answer("Cancel")});
        ask.buttons.push_back({"Delete", true, false, answer("Delete")});
        s.showAlert(std::move(ask));
    });
    page.button("alerts.crash", "Crash", look.secondaryText(), [&s] {
        s.log(PhoneApps::alerts, "Crashing on purpose: the Crash button was pressed");
        // The host is optional; without one the press leaves just the log line.
        if (s.config.host) {
            s.config.host->crashed(PhoneApps::alerts, "The Crash button was pressed.");
        }
    });
    return page.finish(
        "alerts.answer",
        "Last answer: " + (s.contents.alertAnswer.empty() ? std::string("none yet") : s.contents.alertAnswer),
        phoneNavigationBar(s, s.bounds(), "", ""));
}

} // namespace obrisk::testbed
