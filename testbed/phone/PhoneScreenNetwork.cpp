#include "PhoneScreens.h"

#include "PhoneApps.h"
#include "PhoneControls.h"

namespace obrisk::testbed {

// The network demo: its process makes the request and its capture SDK reports it; the screen only
// asks for one and counts the asks.
PhoneNode phoneNetworkScreen(PhoneState& s, const PhoneRect& content) {
    PhoneStyle look = s.style();
    PhoneButtonPage page(look, s.bounds(), content, "network", "Network Demo",
                         "Each tap sends an HTTP request that the capture SDK reports.", s.touch.pressedKey);
    page.button("network.send", "Send request", look.tint(), [&s] {
        ++s.contents.networkRequests;
        s.log(PhoneApps::network, "Sending request " + std::to_string(s.contents.networkRequests));
        if (s.config.host) {
            s.config.host->appAction(PhoneApps::network, "send");
        }
        s.changed();
    });
    return page.finish("network.sent", "Requests sent: " + std::to_string(s.contents.networkRequests),
                       phoneNavigationBar(s, s.bounds(), "", ""));
}

} // namespace obrisk::testbed
