// The Device card beside the live testbed phone on a real X server (Xvfb), with the Apps card's Saved
// tab on the phone's other side: the State tab turns the phone dark and moves it, the Conditions tab
// sets and resets what it set, a link and a notification kept in the Saved tab reach the phone, and the
// State tab stands whole under its tab row in the compact and in the full window.

#include "BoundedWait.h"
#include "ControlPresses.h"
#include "FieldsOnScreen.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Where the testbed phone believes it is, as its daemon says; nothing without a simulated place.
std::optional<std::pair<double, double>> simulatedPlace(const TestbedDevice& phone) {
    SimValue reading = TestbedClient::connect(phone.socket())->call(TestbedCalls::SimulatedLocation{}).result;
    const SimValue::List* pair = reading.asList();
    if (!pair || pair->size() != 2 || !pair->at(0).asNumber() || !pair->at(1).asNumber()) {
        return std::nullopt;
    }
    return std::make_pair(*pair->at(0).asNumber(), *pair->at(1).asNumber());
}

// Whether the testbed phone's status bar reads the clean bar's 9:41, as its accessibility says.
bool showsCleanTime(const TestbedDevice& phone) {
    return phoneTextPasses(phone, [](const std::string& text) { return text == "9:41"; });
}

// Whether this machine's own clock reads 9:41 now, as a phone's status bar shows the time.
bool clockReadsCleanTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_min == 41 && local.tm_hour % 12 == 9;
}

// The Device card's State tab and the Apps card's Saved tab change the live phone: the Appearance
// control's Dark half turns it dark, a place from the Places menu moves it to London, and a link saved
// in the Saved tab opens on it with its Open button. Each tab is photographed into $OBRISK_KEEP_SNAPSHOTS
// when set.
TEST_F(WindowAppOnXvfb, TheStateAndSavedTabsChangeThePhone) {
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "lastSelectedDevice": "sim:)"
        << phone.udid << R"(", "devicePaneTab.device": "state", "devicePaneTab.apps": "saved", )"
        << R"("devicePaneLayout.simulator": "{\"entries\":[)"
        << R"({\"id\":\"device\",\"side\":\"right\",\"collapsed\":false,\"minimized\":false,\"lastTouched\":2},)"
        << R"({\"id\":\"apps\",\"side\":\"left\",\"collapsed\":false,\"minimized\":false,\"lastTouched\":1}]}"})";
    auto appearance = [&] { return simctl({"ui", phone.udid, "appearance"}).out; };
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    const testing::AccessibilityTree& controls = screen.controls();

    // The Appearance control's Dark half turns the phone dark.
    ASSERT_TRUE(testing::pressSteadyIn(screen, testing::named("Appearance", "filler"),
                                       testing::named("Dark", "check box"), 90s,
                                       "Appearance control's Dark"));
    EXPECT_TRUE(testing::eventually([&] { return appearance() == "dark\n"; }, 30s))
        << "the phone stayed " << appearance();

    // London, from the Places menu: the phone is there.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Places", "push button"), 30s, "Places button"));
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("London", "menu item"), 30s, "Places menu's London"));
    EXPECT_TRUE(testing::eventually(
        [&] {
            auto place = simulatedPlace(phone);
            return place && std::abs(place->first - 51.5072) < 1e-6 &&
                   std::abs(place->second + 0.1276) < 1e-6;
        },
        30s))
        << "the phone is not in London";
    screen.photograph(kept / "window-state-tab.png");

    // A link typed into the Saved tab's field is kept as a row; the row's Open button opens it on the
    // phone, in Safari.
    const std::string link = "https://example.com/orders";
    auto linkField = testing::named("URL or deep link, then return", "text");
    ASSERT_TRUE(testing::pressSteady(screen, linkField, 30s, "Saved tab's link field"));
    ASSERT_TRUE(controls.waitFor(
        [&](const testing::Control& control) { return linkField(control) && control.is("focused"); }, 30s))
        << "the link field did not take the keyboard:\n"
        << controls.lastRead();
    screen.type(link);
    ASSERT_TRUE(controls.waitFor(
        [&](const testing::Control& control) { return linkField(control) && control.text == link; }, 30s))
        << "the link did not reach its field:\n"
        << controls.lastRead();
    screen.keys("Return");
    // The row holds the link's words and its Open button.
    ASSERT_TRUE(testing::pressSteadyLook(
        screen,
        [](const testing::ControlTree& tree) -> std::optional<testing::Control> {
            const int words = tree.indexOf(testing::showing("example.com/orders", "label"));
            return words < 0 ? std::nullopt
                             : tree.find(testing::named("Open", "push button"),
                                         tree.controls[static_cast<std::size_t>(words)].parent);
        },
        90s, "Open button of the kept link's row"));
    EXPECT_TRUE(
        testing::eventually([&] { return testing::frontmost(phone) == "com.apple.mobilesafari"; }, 30s))
        << "the phone shows " << testing::frontmost(phone);
    screen.photograph(kept / "window-saved-tab.png");
}

// The Conditions tab turns Bold text on and plays a walk on the live phone, and Reset puts back what
// the tab set: Bold text off and the walk's place gone for good. Inverted colours, which a simulator
// cannot show, are refused on their own: the refusal is the section's line and Reset still works. A
// notification kept in the Saved tab is posted on the phone by its Send button, and the phone's notification
// list shows it. Each tab is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, ConditionsAreResetAndASavedNotificationReachesThePhone) {
    panesBesideThePhone("conditions", "saved");
    auto boldText = [&] {
        return simctl({"spawn", phone.udid, "defaults", "read", "com.apple.Accessibility",
                       "EnhancedTextLegibilityEnabled"})
            .out;
    };
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Bold text", "check box"), 90s, "Bold text switch"));
    EXPECT_TRUE(testing::eventually([&] { return boldText() == "1\n"; }, 30s))
        << "bold text reads " << boldText();
    // A time zone typed without Return is still in its field once the next switch has redrawn the pane.
    const auto zone = testing::named("Time zone, such as Asia/Kolkata", "text");
    ASSERT_TRUE(testing::typeInto(screen, zone, "Asia/Tokyo", 30s));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Invert colors", "check box"), 30s,
                                     "Invert colors switch"));
    ASSERT_TRUE(screen.controls().waitFor(testing::showing("doesn't render display inversion", "label"), 30s))
        << "no refusal line under Accessibility:\n"
        << screen.controls().lastRead();
    std::optional<testing::Control> typed = controls().find(zone);
    ASSERT_TRUE(typed) << controls().lastRead();
    EXPECT_EQ(typed->text, "Asia/Tokyo") << "the unsent time zone was dropped";
    screen.photograph(kept / "window-conditions-refused-option.png");

    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Walk", "push button"), 30s, "Walk button"));
    std::optional<std::pair<double, double>> first;
    EXPECT_TRUE(testing::eventually([&] { return (first = simulatedPlace(phone)).has_value(); }, 30s))
        << "the walk never placed the phone";
    EXPECT_TRUE(testing::eventually([&] { return simulatedPlace(phone) != first; }, 30s))
        << "the phone does not move";
    screen.photograph(kept / "window-conditions-tab.png");

    const auto clean = testing::named("Clean for captures", "check box");
    ASSERT_TRUE(testing::pressSteady(screen, clean, 30s, "Clean for captures switch"));
    EXPECT_TRUE(testing::eventually([&] { return showsCleanTime(phone); }, 30s))
        << "the status bar is not clean";

    // Reset puts back the accessibility, display and region settings; the walk and the clean status
    // bar are conditions of their own, and both stay in force, shown as they are.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Reset", "push button"), 30s, "Reset button"));
    EXPECT_TRUE(testing::eventually([&] { return boldText() != "1\n"; }, 30s)) << "bold text is still on";
    EXPECT_TRUE(screen.controls().waitFor(testing::named("Stop", "push button"), 30s))
        << "the walk is not offered to be stopped after Reset:\n"
        << controls().lastRead();
    std::optional<testing::Control> stillClean = controls().waitFor(clean, 30s);
    ASSERT_TRUE(stillClean) << controls().lastRead();
    EXPECT_TRUE(stillClean->is("checked")) << "Clean for captures was unticked by Reset";
    EXPECT_TRUE(showsCleanTime(phone)) << "the status bar went back to the time while shown as clean";
    const std::optional<std::pair<double, double>> walking = simulatedPlace(phone);
    EXPECT_TRUE(testing::eventually([&] { return simulatedPlace(phone) != walking; }, 30s))
        << "the walk stopped at Reset";

    // Stop ends the walk and takes its place back: once the place is gone it stays gone, to the end of
    // the road. One click on Clean for captures puts the real status bar back.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Stop", "push button"), 30s, "Stop button"));
    EXPECT_TRUE(testing::eventually([&] { return !simulatedPlace(phone); }, 30s))
        << "the walk's place is still set after Stop";
    ASSERT_TRUE(testing::pressSteady(screen, clean, 30s, "Clean for captures switch"));
    EXPECT_TRUE(screen.controls().waitForTree(
        [&](const testing::ControlTree& tree) {
            std::optional<testing::Control> now = tree.find(clean);
            return now && !now->is("checked");
        },
        30s))
        << "one click did not untick Clean for captures:\n"
        << controls().lastRead();
    EXPECT_TRUE(testing::eventually([&] { return !showsCleanTime(phone) || clockReadsCleanTime(); }, 30s))
        << "the status bar stayed clean";

    // A notification for Notes, kept with Save; its row's Send button posts it.
    ASSERT_TRUE(
        testing::typeInto(screen, testing::named("com.example.mail", "text"), "com.apple.mobilenotes", 30s));
    ASSERT_TRUE(testing::typeInto(screen, testing::named("Order shipped", "text"), "Parcel ready", 30s));
    ASSERT_TRUE(
        testing::typeInto(screen, testing::named("It arrives tomorrow", "text"), "Out for delivery", 30s));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Save", "push button"), 30s, "Save button"));
    std::optional<testing::Control> send = testing::waitForSteadyLook(
        controls(),
        [](const testing::ControlTree& reading) -> std::optional<testing::Control> {
            const int title = reading.indexOf(testing::named("Parcel ready", "label"));
            if (title < 0) {
                return std::nullopt;
            }
            return reading.find(testing::named("Send", "push button"),
                                reading.controls[static_cast<std::size_t>(title)].parent);
        },
        60s);
    ASSERT_TRUE(send) << "the notification was not kept:\n" << controls().lastRead();
    screen.photograph(kept / "window-saved-notification.png");
    // The home screen's top row places the phone's top edge, read before a banner can cover it. Its
    // Notes label (the second icon) reads steadily; the Settings label beside it often reads as
    // "Setings" in the whole window's picture.
    std::optional<testing::ScreenPoint> notes = screen.waitForWord("Notes", scratch, 30s, true);
    ASSERT_TRUE(notes) << "no home screen: " << screen.lastRead();
    const int phoneLeft = notes->x - 118; // left of the first icon column, right of the cards beside it
    screen.click(send->centre());
    ASSERT_TRUE(screen.controls().waitFor(testing::showing("Sent Parcel ready", "label"), 30s))
        << "the send did not finish:\n"
        << screen.controls().lastRead();

    // The person pulls the phone's notification list down from its top edge.
    screen.drag({notes->x + 22, notes->y - 108}, {notes->x + 22, notes->y + 250});
    // The list's own title first: the banner the phone showed as the notification came reads Parcel too.
    EXPECT_TRUE(screen.waitForWord("Centre", scratch, 60s, false, phoneLeft))
        << "the notification list did not come down: " << screen.lastRead();
    std::optional<testing::ScreenPoint> posted = screen.waitForWord("Parcel", scratch, 30s, false, phoneLeft);
    screen.photograph(kept / "window-notification-list.png");
    EXPECT_TRUE(posted) << "the phone's notification list lacks it: " << screen.lastRead();
    EXPECT_FALSE(simulatedPlace(phone)) << "the walk went on after Stop";

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Device group's State tab stands whole under its tab row, in the compact card beside the phone
// and in the full window's tool column: the Appearance heading starts below the tabs. Each is
// photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TheStateTabsHeadingStandsBelowItsTabRow) {
    cardBesideThePhone("device", R"("devicePaneTab.device": "state", )");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();
    // The heading and the tab row once both stand still: the heading stands clear of the tabs, as
    // far below them as the sections stand apart.
    auto headingBelowTabs = [&](const std::string& picture) {
        std::optional<testing::Control> tab =
            testing::waitForSteady(controls, testing::named("Device tabs", "filler"), 60s);
        std::optional<testing::Control> heading =
            testing::waitForSteady(controls, testing::named("Appearance", "label"), 60s);
        ASSERT_TRUE(tab && heading) << controls.lastRead();
        screen.photograph(kept / picture);
        EXPECT_GE(heading->y, tab->y + tab->height + 12)
            << "the heading at " << heading->y << " stands against the tabs' bottom at "
            << tab->y + tab->height << " (" << picture << ")";
    };
    ASSERT_NO_FATAL_FAILURE(headingBelowTabs("window-state-tab-compact.png"));
    ASSERT_NO_FATAL_FAILURE(keyboardThroughTheLivePanel());
    ASSERT_NO_FATAL_FAILURE(intoTheFullWindow(*started));
    ASSERT_NO_FATAL_FAILURE(headingBelowTabs("window-state-tab-full.png"));
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
