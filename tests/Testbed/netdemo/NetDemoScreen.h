#pragma once

// Where the network demo's "Send request" button is, as the phone lays the app out: fractions of the
// portrait panel (both faces show the same phone).

#include "TestbedFixture.h"
#include "netdemo/NetDemoProcess.h"

#include <optional>

namespace obrisk::testbed {

inline std::optional<PhonePoint> netDemoSendButton() {
    ensureQtApplication();
    Phone layout({});
    layout.appStarted(NetDemoProcess::bundleID, 2, true); // 1 is the home screen's process
    auto button = findElement(*layout.elementTree(std::nullopt), labelled("Send request"));
    if (!button) {
        return std::nullopt;
    }
    return PhonePoint{(button->frame.x + button->frame.width / 2) / layout.bounds().width,
                      (button->frame.y + button->frame.height / 2) / layout.bounds().height};
}

} // namespace obrisk::testbed
