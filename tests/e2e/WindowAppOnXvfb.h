#pragma once

// The window app over a live testbed phone, on a screen of its own (Xvfb), as the window roads share
// it: the settings that open a card beside the phone, the app launched until it shows the phone live,
// the testbed's simctl run as the app runs it, and where pictures of the screen are kept. The roads of
// each card are in a file of their own; the cards' own steps are in the *OnScreen.h helpers.
//
//   TEST_F(WindowAppOnXvfb, ...) {
//       cardBesideThePhone("debug", R"("devicePaneTab.debug": "logs", )");
//       auto started = launchShowingThePhone();
//       ...
//       EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
//   }

#include "AgentAppFixture.h"
#include "ControlPresses.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// Whether any text of the testbed phone's screen, at any depth of what its accessibility says,
// passes `test`.
inline bool phoneTextPasses(const TestbedDevice& phone, const std::function<bool(const std::string&)>& test) {
    const std::function<bool(const SimValue&)> holds = [&](const SimValue& value) {
        if (const std::string* text = value.asText()) {
            return test(*text);
        }
        if (const SimValue::List* list = value.asList()) {
            return std::any_of(list->begin(), list->end(), holds);
        }
        if (const SimValue::Dictionary* entries = value.asDictionary()) {
            return std::any_of(entries->begin(), entries->end(),
                               [&](const auto& entry) { return holds(entry.second); });
        }
        return false;
    };
    return holds(TestbedClient::connect(phone.socket())->call(TestbedCalls::AccessibilitySnapshot{}).result);
}

// The app's window while it has the keyboard (keys pressed now reach it).
inline bool isActiveWindow(const testing::Control& control) {
    return control.role != "application" && control.name == "Obrisk Devices" && control.is("active");
}

// The window app over a live testbed phone, on a screen of its own.
struct WindowAppOnXvfb : testing::AgentAppFixture {
    testing::XvfbScreen screen;
    std::filesystem::path scratch = home.root / "screen.png";

    void SetUp() override {
        if (!screen.usable()) {
            GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and use the window";
        }
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "lastSelectedDevice": "sim:)"
            << phone.udid << "\"}";
        const std::vector<std::string> shown = screen.appEnvironment();
        environment.insert(environment.end(), shown.begin(), shown.end());
    }

    // The app is still running and answers an agent on its control socket.
    void expectServing(testing::SpawnedChild& app, const std::string& after) {
        EXPECT_FALSE(app.ended()) << "the app ended after " << after << "\n" << log;
        testing::ChildResult listed = client({"list"});
        EXPECT_EQ(listed.status, 0) << after << ": " << listed.err;
        EXPECT_NE(listed.out.find(phone.udid), std::string::npos) << after << ": " << listed.out;
    }

    // The testbed's simulator control tool, run as the app runs it.
    testing::ChildResult simctl(const std::vector<std::string>& arguments) {
        const std::string tool =
            (obrisk::testbed::TestbedHarness::developerFolder() / "usr/bin/simctl").string();
        return testing::runChild(tool, arguments, {}, &environment);
    }

    // Where pictures of the screen are kept: $OBRISK_KEEP_SNAPSHOTS when set, else the test's home.
    std::filesystem::path keptFolder() const {
        const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
        return keep && *keep ? std::filesystem::path(keep) : home.root;
    }

    // Developer mode with the one card `card` open right of the phone; `settings` ("key": value pairs,
    // each followed by a comma) are written too.
    void cardBesideThePhone(const std::string& card, const std::string& settings = {}) {
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "lastSelectedDevice": "sim:)"
            << phone.udid << R"(", )" << settings
            << R"("devicePaneLayout.simulator": "{\"entries\":[{\"id\":\")" << card
            << R"(\",\"side\":\"right\",\"collapsed\":false,\"minimized\":false,\"lastTouched\":1}]}"})";
    }

    // Developer mode with the Studio card open beside the phone, which shows `bundle` in front.
    void studioBesideThePhoneShowing(const std::string& bundle) {
        cardBesideThePhone("studio");
        TestbedClient::connect(phone.socket())->call(TestbedCalls::Launch{.bundleID = bundle});
    }

    // The window app with the Studio card beside the phone on its Checkout page, and where the page's
    // delivery line is, once the page is on the screen; nothing (with a failure) when it never is.
    struct StudioOnCheckout {
        std::unique_ptr<testing::SpawnedChild> app;
        testing::ScreenPoint delivery;
    };
    std::optional<StudioOnCheckout> launchStudioOnCheckout() {
        using namespace std::chrono_literals;
        studioBesideThePhoneShowing("local.obrisk.testbed.Checkout");
        auto app = launchShowingThePhone();
        if (!app) {
            return std::nullopt;
        }
        std::optional<testing::ScreenPoint> delivery = screen.waitForWord("Delivery", scratch, 60s);
        EXPECT_TRUE(delivery) << "the Checkout page is not on the screen: " << screen.lastRead();
        if (!delivery) {
            return std::nullopt;
        }
        return StudioOnCheckout{std::move(app), *delivery};
    }

    // The person clicks the toolbar's Live pill once the toolbar has stopped sliding in (on a moving
    // toolbar the click can land on its Disconnect button beside the pill): the live panel opens over
    // the stage. False (with a failure) when it never opens.
    bool openLivePanel() {
        using namespace std::chrono_literals;
        if (!testing::pressSteady(screen, testing::isLivePill, 90s, "Live pill")) {
            return false;
        }
        const bool open =
            screen.controls().waitFor(testing::named("Copy Diagnostics", "push button"), 30s).has_value();
        EXPECT_TRUE(open) << "the live panel did not open:\n" << screen.controls().lastRead();
        return open;
    }

    // Escape closes the open live panel (a popup that has the keyboard while it shows), and the
    // window under it takes the keyboard back; false (with a failure) when either never happens.
    // Keys pressed before then would go to the closing panel and be lost.
    bool closeLivePanel() {
        using namespace std::chrono_literals;
        screen.keys("Escape");
        const bool closed = screen.controls().waitForTree(
            [](const testing::ControlTree& tree) {
                return !tree.find(testing::named("Copy Diagnostics")) && tree.find(isActiveWindow);
            },
            30s);
        EXPECT_TRUE(closed) << "the live panel stayed open, or the window did not take the keyboard:\n"
                            << screen.controls().lastRead();
        return closed;
    }

    // A click on the Live pill gives the window the keyboard, and Escape closes the panel it opens.
    void keyboardThroughTheLivePanel() { ASSERT_TRUE(openLivePanel() && closeLivePanel()); }

    // View > Full Window (Ctrl+Alt+2), once the window has the keyboard; the full window shows its
    // menu bar and takes the keyboard itself, so that keys pressed next reach it.
    void intoTheFullWindow(const testing::SpawnedChild& app) {
        using namespace std::chrono_literals;
        ASSERT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s)) << "the window never took the keyboard";
        screen.keys("ctrl+alt+2");
        ASSERT_TRUE(screen.controls().waitFor(testing::named("Device", "menu item"), 30s))
            << screen.controls().lastRead();
        EXPECT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s))
            << "the full window did not take the keyboard";
    }

    // The window app, once it shows the phone live; nothing (with a failure) when it never does.
    std::unique_ptr<testing::SpawnedChild> launchShowingThePhone() {
        using namespace std::chrono_literals;
        auto app = std::make_unique<testing::SpawnedChild>(
            bin("ObriskDevices"), std::vector<std::string>{},
            testing::SpawnedChild::Options{.environment = environment, .error = true});
        bool live = testing::readUntil(app->error(), log, "Showing Agent Phone live", 90s, log.size());
        EXPECT_TRUE(live) << log;
        return live ? std::move(app) : nullptr;
    }
};

// Waits for the app's window to have the keyboard; false (with a failure) when it never does.
inline bool waitForTheKeyboard(const testing::XvfbScreen& screen) {
    using namespace std::chrono_literals;
    const bool keyed = screen.controls().waitFor(isActiveWindow, 30s).has_value();
    EXPECT_TRUE(keyed) << "the window never had the keyboard:\n" << screen.controls().lastRead();
    return keyed;
}

// The device cards laid out beside the live phone: the Device and Apps cards on either side of it, or
// the Performance card on its Tune tab.
struct DevicePanesOnXvfb : WindowAppOnXvfb {
    // Developer mode with the Device card on `deviceTab` on the right and the Apps card on `appsTab`
    // on the left.
    void panesBesideThePhone(const std::string& deviceTab, const std::string& appsTab) {
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true, "lastSelectedDevice": "sim:)"
            << phone.udid << R"(", "devicePaneTab.device": ")" << deviceTab << R"(", "devicePaneTab.apps": ")"
            << appsTab << R"(", "devicePaneLayout.simulator": "{\"entries\":[)"
            << R"({\"id\":\"device\",\"side\":\"right\",\"collapsed\":false,\"minimized\":false,\"lastTouched\":2},)"
            << R"({\"id\":\"apps\",\"side\":\"left\",\"collapsed\":false,\"minimized\":false,\"lastTouched\":1}]}"})";
    }
    // Developer mode with the Performance card on its Tune tab on the right.
    void tuneTabBesideThePhone() {
        cardBesideThePhone("performance", R"("devicePaneTab.performance": "tune", )");
    }

    const testing::AccessibilityTree& controls() const { return screen.controls(); }
};

} // namespace obrisk
