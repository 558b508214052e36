/*
 * Builds the Chatter page, whose buttons steer the chatter object in the shared state: one steps
 * the rate, one steps the log level and one asks for a burst. The titles and the totals are read
 * from that object at each build, so every tap ends with changed to bring them up to date.
 */
#include "PhoneScreens.h"

#include "PhoneApps.h"
#include "PhoneControls.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace obrisk::testbed {

PhoneNode phoneChatterScreen(PhoneState& s, const PhoneRect& content) {
    PhoneStyle look = s.style();
    PhoneButtonPage page(look, s.bounds(), content, "chatter", "Chatter",
                         "Writes lines to the device log while it runs. Tap to change.", s.touch.pressedKey);
    static constexpr int rates[] = {0, 1, 10, 100};
    std::string rateTitle = s.chatter.rate() == 0 ? std::string("Rate: Off")
                            : s.chatter.rate() == 1
                                ? std::string("Rate: 1 Line a Second")
                                : "Rate: " + std::to_string(s.chatter.rate()) + " Lines a Second";
    page.button("chatter.rate", rateTitle, look.tint(), [&s] {
        // Finds the first rate above the current one, so the list must stay sorted: 1 goes to 10,
        // while 100 finds nothing above it and wraps to 0, which is Off.
        const int* after = std::upper_bound(std::begin(rates), std::end(rates), s.chatter.rate());
        s.chatter.set(after == std::end(rates) ? 0 : *after, s.chatter.level(), s.now());
        s.changed();
    });
    std::string levelName = phoneLogLevelName(s.chatter.level());
    // The cast to unsigned char matters because toupper is undefined for negative values.
    levelName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(levelName[0])));
    page.button("chatter.level", "Level: " + levelName, look.tint(), [&s] {
        // The fault level must keep the highest value, since the remainder sends it back to 0.
        int next = (static_cast<int>(s.chatter.level()) + 1) % (static_cast<int>(PhoneLogLevel::fault) + 1);
        s.chatter.set(s.chatter.rate(), static_cast<PhoneLogLevel>(next), s.now());
        s.changed();
    });
    page.button("chatter.burst", "Burst of 3,000 Lines", look.secondaryText(), [&s] {
        s.chatter.burst(3000, s.chatter.level(), false);
        s.changed();
    });
    return page.finish("chatter.written",
                       "Written: " + std::to_string(s.chatter.steadyLines()) + " steady, " +
                           std::to_string(s.chatter.bursts()) + " bursts",
                       phoneNavigationBar(s, s.bounds(), "", ""));
}

} // namespace obrisk::testbed
