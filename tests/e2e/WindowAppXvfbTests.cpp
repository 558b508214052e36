// The window app as a person first meets it, on a real X server (Xvfb): started over a booted testbed
// simulator it shows the last chosen device live in its window, its picture lighting the stage, and a
// picture of the whole screen is saved (into $OBRISK_KEEP_SNAPSHOTS when set) to be looked at. Ctrl-C
// ends it in order. The stage turns with the phone and zooms, and a click lands on what it shows. The
// roads through the cards beside the phone are in a file of each card's (*CardXvfbTests.cpp and the
// like), on the fixture they share (WindowAppOnXvfb.h).

#include "AgentAppFixture.h"
#include "BoundedWait.h"
#include "ControlPresses.h"
#include "OnPath.h"
#include "ShellSession.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How many of the sampled pixels in the middle of a 1600x1000 picture are lit, of how many sampled.
std::pair<std::size_t, std::size_t> litInStageMiddle(const std::string& ffmpeg, const fs::path& picture) {
    testing::ChildResult raw =
        testing::runChild(ffmpeg, {"-hide_banner", "-loglevel", "error", "-i", picture.string(), "-f",
                                   "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_EQ(raw.out.size(), 1600u * 1000u) << raw.err;
    std::size_t lit = 0, looked = 0;
    for (std::size_t y = 300; y < 700 && raw.out.size() == 1600u * 1000u; y += 4) {
        for (std::size_t x = 700; x < 900; x += 4, ++looked) {
            lit += static_cast<unsigned char>(raw.out[y * 1600 + x]) > 40 ? 1 : 0;
        }
    }
    return {lit, looked};
}

using WindowApp = testing::AgentAppFixture;

TEST_F(WindowApp, ShowsTheLiveTestbedPhoneOnAnXServer) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP()
            << "Xvfb, ffmpeg, xdotool and a session bus are needed to show and photograph the window";
    }
    // The person chose this phone last time, with developer mode on (simulators are shown).
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "lastSelectedDevice": "sim:)"
        << phone.udid << "\"}";
    const std::vector<std::string> shown = screen.appEnvironment();
    environment.insert(environment.end(), shown.begin(), shown.end());

    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = environment, .error = true});
    ASSERT_TRUE(testing::readUntil(app.error(), log, "Showing Agent Phone live", 90s)) << log;

    // The first frames reach the window a moment after the session is live: the screen is
    // photographed until the stage's middle shows the phone's lit home screen, not the empty stage's
    // black, within a generous bound.
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    fs::path picture = fs::path(keep && *keep ? keep : home.root.string()) / "window-live-phone.png";
    const std::string ffmpeg = testing::onPath("ffmpeg");
    std::size_t lit = 0, looked = 0;
    testing::eventually(
        [&] {
            screen.photograph(picture);
            EXPECT_EQ(testing::pngSize(picture), std::make_pair(1600u, 1000u));
            std::tie(lit, looked) = litInStageMiddle(ffmpeg, picture);
            return lit * 2 > looked;
        },
        90s);
    EXPECT_GT(lit * 2, looked) << "the stage's middle stays dark: " << lit << " of " << looked << " lit";

    EXPECT_EQ(quitWith(app, SIGINT), 0) << log;
    EXPECT_TRUE(PoolClaims::read(home.store()).empty()) << "the shown phone's reservation is let go";
}

// Whether the testbed phone's app in front lays out wider than tall, as its accessibility says.
bool phoneIsWide(const TestbedDevice& phone) {
    SimValue reading =
        TestbedClient::connect(phone.socket())->call(TestbedCalls::AccessibilitySnapshot{}).result;
    const SimValue* elements = reading.find("elements");
    const SimValue::List* list = elements ? elements->asList() : nullptr;
    const SimValue* frame = list && !list->empty() ? list->front().find("frame") : nullptr;
    const SimValue::List* sides = frame ? frame->asList() : nullptr;
    return sides && sides->size() == 4 &&
           sides->at(2).asNumber().value_or(0) > sides->at(3).asNumber().value_or(0);
}

// The person turns the phone (Device > Rotate Right, by its shortcut): the stage draws the turned
// screen upright in a turned device frame, in the compact and in the full window, and a click lands
// on the element under the pointer. Each state is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TurnsWithThePhoneAndAClickLandsOnWhatItShows) {
    TestbedClient::connect(phone.socket())->call(TestbedCalls::Launch{.bundleID = "com.apple.Preferences"});
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    auto photograph = [&](const std::string& name) { screen.photograph(kept / (name + ".png")); };

    // Upright, the settings list reads as words. A click on its title (which does nothing on the
    // phone) gives the window the keyboard.
    std::optional<testing::ScreenPoint> title = screen.waitForWord("Bluetooth", scratch, 60s);
    ASSERT_TRUE(title) << "the settings list is not on the screen: " << screen.lastRead();
    photograph("window-compact-portrait");
    std::optional<testing::ScreenPoint> heading = screen.waitForWord("Settings", scratch, 10s);
    ASSERT_TRUE(heading) << screen.lastRead();
    screen.click(*heading);
    ASSERT_TRUE(waitForTheKeyboard(screen));
    std::optional<testing::ScreenPoint> upright = screen.waitForWord("General", scratch, 10s);
    ASSERT_TRUE(upright) << screen.lastRead();

    screen.keys("ctrl+Right");
    ASSERT_TRUE(testing::eventually([&] { return phoneIsWide(phone); }, 20s)) << "the phone did not turn";
    // Turned, the list still reads as words (a picture drawn sideways has none), and a click on a row
    // opens that row's page. The row is clicked where the turned picture shows it: on a busy machine the
    // window can still show the upright picture for a while after the phone has turned.
    std::optional<testing::ScreenPoint> general = screen.waitForSteadyWord("General", scratch, 90s, upright);
    ASSERT_TRUE(general) << "no upright General row on the turned screen: " << screen.lastRead();
    photograph("window-compact-landscape");
    screen.click(*general);
    EXPECT_TRUE(screen.waitForWord("Software", scratch, 60s))
        << "the click did not open the General page: " << screen.lastRead();

    // The full window (with its menu bar) shows the turned phone upright too, and its clicks land as
    // well.
    ASSERT_TRUE(waitForTheKeyboard(screen));
    screen.keys("ctrl+alt+2");
    EXPECT_TRUE(screen.controls().waitFor(testing::named("Help", "menu item"), 30s))
        << "no full window:\n"
        << screen.controls().lastRead();
    std::optional<testing::ScreenPoint> model = screen.waitForWord("Model", scratch, 30s);
    ASSERT_TRUE(model) << "the full window does not show the General page: " << screen.lastRead();
    photograph("window-full-landscape");
    EXPECT_TRUE(phoneIsWide(phone));

    // An agent turns it back through the control socket; the window follows that too.
    testing::ShellSession agent("sim:" + phone.udid, environment);
    auto turned = agent.ask("orientation --orientation portrait", "\n");
    EXPECT_TRUE(turned.holds && turned.err.empty()) << turned.out << turned.err;
    EXPECT_TRUE(testing::eventually([&] { return !phoneIsWide(phone); }, 20s))
        << "the phone did not turn back";
    EXPECT_TRUE(screen.waitForWord("Software", scratch, 20s)) << screen.lastRead();
    photograph("window-full-portrait");

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// View > Zoom Out from the full window's fitted picture draws the device one step smaller than it
// was drawn, not at a step from a size kept from before; its shortcut (Ctrl+-) answers at once in
// the window the mode switch from the keyboard showed, without a click into it, and so do the mode
// shortcuts there and back. Before and after are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, ZoomOutFromTheFittedFullWindowShrinksWhatIsDrawnByOneStep) {
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const fs::path scratch = home.root / "screen.png";
    const testing::AccessibilityTree& controls = screen.controls();
    ASSERT_NO_FATAL_FAILURE(keyboardThroughTheLivePanel());
    ASSERT_NO_FATAL_FAILURE(intoTheFullWindow(*started));
    // The device's width where its frame is drawn: the dark bezel's outer edges on the row through
    // the stage's middle, near the toolbar's title.
    auto drawnWidth = [&]() -> int {
        std::optional<testing::Control> title = testing::waitForLiveStage(controls, 30s);
        std::optional<testing::ScreenPoint> middle =
            title ? testing::stageMiddle(controls.read(), *title) : std::nullopt;
        std::optional<BGRAImage> picture = screen.grab(scratch);
        if (!middle || !picture) {
            return 0;
        }
        int first = -1, last = -1;
        for (int x = std::max(middle->x - 260, 0); x < std::min(middle->x + 260, int(picture->width)); ++x) {
            const std::uint8_t* pixel = &picture->pixels[(std::size_t(middle->y) * picture->width + x) * 4];
            if (pixel[0] < 50 && pixel[1] < 50 && pixel[2] < 50) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        return first < 0 ? 0 : last - first + 1;
    };
    // The fitted width once it stands still.
    int fitted = 0;
    ASSERT_TRUE(testing::eventually(
        [&] {
            const int last = std::exchange(fitted, drawnWidth());
            return fitted > 0 && last == fitted;
        },
        30s));
    screen.photograph(kept / "window-full-fitted.png");
    // One step smaller from the keyboard, then one more from the menu.
    auto shrinksTo = [&](double wanted) {
        int zoomed = 0;
        EXPECT_TRUE(testing::eventually(
            [&] {
                zoomed = drawnWidth();
                return std::abs(zoomed - wanted) <= 4;
            },
            30s))
            << "fitted " << fitted << " wide, then " << zoomed << " instead of about " << wanted;
        return zoomed;
    };
    screen.keys("ctrl+minus");
    const int zoomed = shrinksTo(fitted / 1.1);
    screen.photograph(kept / "window-full-zoomed-out.png");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("View", "menu item"), 30s, "View menu"));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Zoom Out", "menu item"), 30s, "Zoom Out"));
    shrinksTo(zoomed / 1.1);
    // Back to compact (Ctrl+Alt+1) and into the full window again, from the keyboard only: each
    // window shown takes the keyboard.
    ASSERT_TRUE(testing::waitForKeyboard(screen, started->pid(), 30s));
    screen.keys("ctrl+alt+1");
    ASSERT_TRUE(controls.waitUntilGone(testing::named("Device", "menu item"), 30s)) << controls.lastRead();
    EXPECT_TRUE(testing::waitForKeyboard(screen, started->pid(), 30s))
        << "the compact window did not take the keyboard";
    screen.keys("ctrl+alt+2");
    EXPECT_TRUE(controls.waitFor(testing::named("Device", "menu item"), 30s))
        << "the compact window's shortcut did not answer:\n"
        << controls.lastRead();
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// In a self-test run (OBRISK_DEVICES_SELFTEST set) the app works behind the person's windows and never
// takes their keyboard: the phone chosen in its list shows live, and opened in a window of its own
// (Device > Open in New Window, by its shortcut) it gets that window behind the stage window, which
// keeps the keyboard, as the X server says. The screen is photographed into $OBRISK_KEEP_SNAPSHOTS
// when set.
TEST_F(WindowAppOnXvfb, InASelfTestRunADeviceWindowOpensBehindWithoutTheKeyboard) {
    environment.push_back("OBRISK_DEVICES_SELFTEST=1");
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = environment, .error = true});
    // A self-test brings back no device chosen before: the person chooses the phone, and the click
    // gives the stage window the keyboard.
    ASSERT_TRUE(testing::pressSteady(screen, testing::showing("Agent Phone, "), 120s, "the phone's row"));
    ASSERT_TRUE(testing::readUntil(app.error(), log, "Showing Agent Phone live", 90s)) << log;
    ASSERT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s)) << "the stage never had the keyboard";
    ASSERT_EQ(screen.windowStack().focus, "Obrisk Devices");

    screen.keys("ctrl+shift+n");
    auto shown = [](const testing::XvfbScreen::WindowStack& stack, const std::string& title) {
        return std::ranges::find(stack.bottomToTop, title) - stack.bottomToTop.begin();
    };
    testing::XvfbScreen::WindowStack stack;
    ASSERT_TRUE(testing::eventually(
        [&] {
            stack = screen.windowStack();
            return shown(stack, "Agent Phone") < static_cast<long>(stack.bottomToTop.size());
        },
        60s))
        << "no device window on the screen";
    // The stack is settled once the window is on the screen; a window that takes the keyboard takes
    // it when the app sees it come on screen. The window's content, read from the app's accessibility
    // tree (answered on its main thread after that), marks that moment.
    ASSERT_TRUE(screen.controls().waitFor(testing::named("Bring Back to Main Window", "push button"), 30s))
        << screen.controls().lastRead();
    stack = screen.windowStack();
    EXPECT_EQ(stack.focus, "Obrisk Devices") << "the device window took the keyboard";
    EXPECT_LT(shown(stack, "Agent Phone"), shown(stack, "Obrisk Devices"))
        << "the device window came in front";
    screen.photograph(keptFolder() / "window-self-test-device-window.png");

    EXPECT_EQ(quitWith(app, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
