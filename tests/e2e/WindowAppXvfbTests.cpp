// The window app as a person first meets it, on a real X server (Xvfb): started over a booted testbed
// simulator it shows the last chosen device live in its window, its picture lighting the stage, and a
// picture of the whole screen is saved (into $OBRISK_KEEP_SNAPSHOTS when set) to be looked at. Ctrl-C
// ends it in order. A person's clicks reach the live status panel, the browser page and the tool cards
// that change the phone, and the app goes on serving agents afterwards.

#include "AgentAppFixture.h"
#include "App/Web/WebPreview.h"
#include "AppsCardOnScreen.h"
#include "BoundedWait.h"
#include "ControlPresses.h"
#include "FieldsOnScreen.h"
#include "MovieProbe.h"
#include "NetworkTabOnScreen.h"
#include "OnPath.h"
#include "OtherVolume.h"
#include "Platform/PropertyList.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"
#include "ShellSession.h"
#include "TestbedApps.h"
#include "TestbedClone.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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

// The window app over a live testbed phone, on a screen of its own.
struct WindowAppOnXvfb : testing::AgentAppFixture {
    testing::XvfbScreen screen;
    fs::path scratch = home.root / "screen.png";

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
    fs::path keptFolder() const {
        const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
        return keep && *keep ? fs::path(keep) : home.root;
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

    // View > Full Window (Ctrl+Alt+2), once the window has the keyboard; the full window shows its
    // menu bar and takes the keyboard itself, so that keys pressed next reach it.
    void intoTheFullWindow(const testing::SpawnedChild& app) {
        ASSERT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s)) << "the window never took the keyboard";
        screen.keys("ctrl+alt+2");
        ASSERT_TRUE(screen.controls().waitFor(testing::named("Device", "menu item"), 30s))
            << screen.controls().lastRead();
        EXPECT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s))
            << "the full window did not take the keyboard";
    }

    // The window app, once it shows the phone live; nothing (with a failure) when it never does.
    std::unique_ptr<testing::SpawnedChild> launchShowingThePhone() {
        auto app = std::make_unique<testing::SpawnedChild>(
            bin("ObriskDevices"), std::vector<std::string>{},
            testing::SpawnedChild::Options{.environment = environment, .error = true});
        bool live = testing::readUntil(app->error(), log, "Showing Agent Phone live", 90s);
        EXPECT_TRUE(live) << log;
        return live ? std::move(app) : nullptr;
    }
};

// The app's window while it has the keyboard (keys pressed now reach it).
bool isActiveWindow(const testing::Control& control) {
    return control.role != "application" && control.name == "Obrisk Devices" && control.is("active");
}

// Waits for the app's window to have the keyboard; false (with a failure) when it never does.
bool waitForTheKeyboard(const testing::XvfbScreen& screen) {
    const bool keyed = screen.controls().waitFor(isActiveWindow, 30s).has_value();
    EXPECT_TRUE(keyed) << "the window never had the keyboard:\n" << screen.controls().lastRead();
    return keyed;
}

// The same, and the person's browser is a stand-in that notes the link it is asked to open.
struct WindowAppOnScreen : WindowAppOnXvfb {
    fs::path opened = home.root / "opened-links.txt";
    const std::string chromium = testing::onPath("chromium");

    void SetUp() override {
        WindowAppOnXvfb::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (chromium.empty()) {
            GTEST_SKIP() << "chromium is needed to load the browser page";
        }
        fs::create_directories(home.root / "browser");
        const fs::path browser = home.root / "browser" / "xdg-open";
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        fs::permissions(browser, fs::perms::owner_all);
        for (std::string& pair : environment) {
            if (pair.rfind("PATH=", 0) == 0) {
                pair = "PATH=" + (home.root / "browser").string() + ":" + pair.substr(5);
            }
        }
    }

    // The person clicks the toolbar's Live pill once the toolbar has stopped sliding in (on a moving
    // toolbar the click can land on its Disconnect button beside the pill): the live panel opens over
    // the stage. False (with a failure) when it never opens.
    bool openLivePanel() {
        if (!testing::pressSteady(screen, testing::isLivePill, 90s, "Live pill")) {
            return false;
        }
        const bool open =
            screen.controls().waitFor(testing::named("Copy Diagnostics", "push button"), 30s).has_value();
        EXPECT_TRUE(open) << "the live panel did not open:\n" << screen.controls().lastRead();
        return open;
    }

    // Escape closes the open live panel (it has the keyboard while it shows), and the window under it
    // takes the keyboard back; false (with a failure) when either never happens.
    bool closeLivePanel() {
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

    // The window app showing the phone, once the person's click on the Live pill has given it the
    // keyboard (and Escape closed the panel again); nothing (with a failure) when either never happens.
    std::unique_ptr<testing::SpawnedChild> launchWithTheKeyboard() {
        auto app = launchShowingThePhone();
        if (!app || !openLivePanel() || !closeLivePanel()) {
            return nullptr;
        }
        return app;
    }

    // Chooses `item` in the full window's Help menu; the compact window, which has no menu bar, is
    // made the full one first (View > Full Window is Ctrl+Alt+2, pressed once the window has the
    // keyboard). The item as it showed before the click; nothing (with a failure) when the menu or the
    // item never shows.
    std::optional<testing::Control> chooseInHelpMenu(const std::string& item) {
        if (!screen.controls().find(testing::named("Help", "menu item"))) {
            if (!waitForTheKeyboard(screen)) {
                return std::nullopt;
            }
            screen.keys("ctrl+alt+2");
        }
        if (!testing::pressSteady(screen, testing::named("Help", "menu item"), 30s,
                                  "Help menu in the full window")) {
            return std::nullopt;
        }
        std::optional<testing::Control> chosen =
            testing::waitForSteady(screen.controls(), testing::named(item, "menu item"), 30s);
        EXPECT_TRUE(chosen) << "no " << item << " in the Help menu:\n" << screen.controls().lastRead();
        if (chosen) {
            screen.click(chosen->centre());
        }
        return chosen;
    }

    // Help > Open in Browser: the one-shot link the browser is forwarded to, empty (with a failure)
    // when none was. The opener itself is handed only a private page, never a link: what a process
    // is started with, every account can read.
    std::string openInBrowser() {
        std::filesystem::remove(opened);
        if (!chooseInHelpMenu("Open in Browser")) {
            return {};
        }
        std::string argument;
        EXPECT_TRUE(testing::eventually([&] {
            std::ifstream file(opened);
            return static_cast<bool>(std::getline(file, argument)) && !argument.empty();
        })) << "the browser was not asked to open the page";
        const std::string scheme = "file://";
        EXPECT_EQ(argument.rfind(scheme, 0), 0u) << argument;
        EXPECT_EQ(argument.find("/s/"), std::string::npos) << argument;
        if (argument.rfind(scheme, 0) != 0) {
            return {};
        }
        std::ifstream page(argument.substr(scheme.size()));
        const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
        const std::string marker = "url=";
        const auto from = text.find(marker);
        const auto to = from == std::string::npos ? from : text.find('"', from);
        EXPECT_NE(to, std::string::npos) << text;
        if (to == std::string::npos) {
            return {};
        }
        std::string link = text.substr(from + marker.size(), to - from - marker.size());
        EXPECT_EQ(link.rfind("http://127.0.0.1:", 0), 0u) << link;
        return link;
    }

    // An alert that passes `test`, once it has the keyboard with `button` (its default) focused.
    std::optional<testing::Control>
    alertWithTheKeyboard(const std::function<bool(const testing::Control&)>& test,
                         const std::string& button) {
        return screen.controls().waitForTree(
            [&](const testing::ControlTree& tree) -> std::optional<testing::Control> {
                const int alert = tree.indexOf([&](const testing::Control& control) {
                    return control.role == "alert" && control.is("active") && test(control);
                });
                auto focused = [&](const testing::Control& control) {
                    return control.name == button && control.role == "push button" && control.is("focused");
                };
                if (alert < 0 || !tree.find(focused, alert)) {
                    return std::nullopt;
                }
                return tree.controls[static_cast<std::size_t>(alert)];
            },
            30s);
    }

    // Help > Share on Network…: the question comes with Cancel as its default (Return would not
    // share), the person clicks Share, and the link lands on the clipboard, which is read while the
    // "Link copied" alert shows; Return closes that alert. Empty (with a failure) when no link came.
    std::string shareOnNetwork() {
        if (!chooseInHelpMenu("Share on Network…")) {
            return {};
        }
        std::optional<testing::Control> asked =
            alertWithTheKeyboard(testing::showing("another machine"), "Cancel");
        EXPECT_TRUE(asked) << "no question with Cancel as its default before sharing:\n"
                           << screen.controls().lastRead();
        if (!asked) {
            return {};
        }
        std::optional<testing::Control> share =
            screen.controls().waitFor(testing::named("Share", "push button"), 30s);
        EXPECT_TRUE(share) << "no Share button:\n" << screen.controls().lastRead();
        if (!share) {
            return {};
        }
        screen.click(share->centre());
        std::optional<testing::Control> copied = alertWithTheKeyboard(testing::named("Link copied"), "OK");
        EXPECT_TRUE(copied) << "no Link copied alert:\n" << screen.controls().lastRead();
        std::string link = copied ? screen.clipboard() : std::string();
        EXPECT_EQ(link.rfind("http://", 0), 0u) << "the clipboard held: " << link;
        // Left open, the alert would take the next menu choice.
        screen.keys("Return");
        EXPECT_TRUE(screen.controls().waitUntilGone(testing::named("Link copied", "alert"), 30s))
            << "the Link copied alert stayed open:\n"
            << screen.controls().lastRead();
        return link;
    }

    // Chromium's arguments for `link`, headless, with a profile of its own under the app's home.
    std::vector<std::string> browserArguments(const std::string& link, std::vector<std::string> extra) const {
        std::vector<std::string> arguments{"--headless=new",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--disable-dev-shm-usage",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--user-data-dir=" + (home.root / "chromium").string(),
                                           "--window-size=480,900"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(link);
        return arguments;
    }
};

TEST_F(WindowAppOnScreen, TheLivePanelAndTheBrowserPageLeaveTheAppServing) {
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    testing::SpawnedChild& app = *started;

    // While the panel is open it samples the phone and redraws each second, its clock counting up
    // since the session began: the app goes on serving once it has ticked.
    ASSERT_TRUE(openLivePanel());
    auto clock = [](const testing::ControlTree& tree) -> std::optional<std::string> {
        const int copy = tree.indexOf(testing::named("Copy Diagnostics"));
        auto time = [](const testing::Control& control) {
            return control.role == "label" && std::regex_match(control.name, std::regex(R"(\d+:\d\d)"));
        };
        std::optional<testing::Control> shown =
            copy < 0 ? std::nullopt : tree.find(time, tree.controls[static_cast<std::size_t>(copy)].parent);
        return shown ? std::optional(shown->name) : std::nullopt;
    };
    const std::optional<std::string> first = screen.controls().waitForTree(clock, 30s);
    ASSERT_TRUE(first) << "the live panel shows no time live:\n" << screen.controls().lastRead();
    EXPECT_TRUE(screen.controls().waitForTree(
        [&](const testing::ControlTree& tree) {
            std::optional<std::string> now = clock(tree);
            return now && *now != *first;
        },
        30s))
        << "the live panel's clock stood still at " << *first << ":\n"
        << screen.controls().lastRead();
    expectServing(app, "opening the live panel");
    ASSERT_TRUE(closeLivePanel());

    // The person's browser loads the page and watches the phone, as the page chooses by default
    // (H.264) and as JPEG pictures: each way paints the phone's screen, and the bar says which.
    // Each browser is opened from the menu: a link the browser is handed opens once.
    const std::string node = testing::onPath("node");
    ASSERT_FALSE(node.empty());
    for (const std::string codec : {"h264", "jpeg"}) {
        SCOPED_TRACE(codec);
        const std::string link = openInBrowser();
        ASSERT_FALSE(link.empty());
        const fs::path page = fs::path(OBRISK_BIN_DIR).parent_path() / ("e2e-page-" + codec + ".png");
        testing::ChildResult watched = testing::runChild(
            node,
            {std::string(OBRISK_TESTS_DIR) + "/App/Web/node/page-probe.mjs",
             link + (codec == "jpeg" ? "#codec=jpeg" : ""), "--paints", "1", "--seconds", "60",
             "--screenshot", page.string(), "--profile", (home.root / ("chromium-" + codec)).string()},
            {}, nullptr, 90s);
        EXPECT_EQ(watched.status, 0) << watched.out << watched.err;
        JSONValue seen;
        try {
            seen = JSONValue::parse(watched.out);
        } catch (const std::exception&) {
            ADD_FAILURE() << "the probe said: " << watched.out << watched.err;
        }
        auto field = [&seen](std::string_view key) {
            const JSONValue* value = seen[key];
            return value ? *value : JSONValue();
        };
        EXPECT_EQ(field("phase"), JSONValue("live")) << watched.out;
        EXPECT_EQ(field("codec"), JSONValue(codec)) << watched.out;
        EXPECT_GE(field("paints").asInt().value_or(0), 1) << watched.out;
        const std::string decoder = field("decoder").asString() ? *field("decoder").asString() : "";
        EXPECT_TRUE(codec == "jpeg" ? decoder == "JPEG" : decoder.starts_with("H.264, ")) << decoder;
        EXPECT_TRUE(fs::exists(page));
        expectServing(app, "watching the browser page as " + codec);
    }

    EXPECT_EQ(quitWith(app, SIGINT), 0) << log;
}

// Whether any text of `value`, at any depth, holds `part`.
bool holdsText(const SimValue& value, std::string_view part) {
    if (const std::string* text = value.asText()) {
        return text->find(part) != std::string::npos;
    }
    if (const SimValue::List* list = value.asList()) {
        return std::any_of(list->begin(), list->end(),
                           [&](const SimValue& item) { return holdsText(item, part); });
    }
    if (const SimValue::Dictionary* entries = value.asDictionary()) {
        return std::any_of(entries->begin(), entries->end(),
                           [&](const auto& entry) { return holdsText(entry.second, part); });
    }
    return false;
}

// Whether the testbed phone's screen holds `part` in any text, as its accessibility says.
bool phoneShows(const TestbedDevice& phone, std::string_view part) {
    return holdsText(
        TestbedClient::connect(phone.socket())->call(TestbedCalls::AccessibilitySnapshot{}).result, part);
}

// A browser page takes over the phone: the person allows it in the window, and what the page types
// lands in the note the phone has open.
TEST_F(WindowAppOnScreen, ABrowserTakesOverAfterConsentInTheWindowAndTypesIntoNotes) {
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    testing::SpawnedChild& app = *started;
    {
        // An agent opens Notes on the phone and taps into the note's title once Notes shows it.
        testing::ShellSession agent("sim:" + phone.udid, environment);
        auto notes = agent.ask("tap --selector.text Notes", "\n");
        EXPECT_TRUE(notes.holds && notes.err.empty()) << testing::shown(notes);
        ASSERT_TRUE(testing::eventually([&] { return phoneShows(phone, "Title"); }, 60s))
            << "Notes did not open on the phone: " << testing::frontmost(phone);
        auto title = agent.ask("tap --selector.text Title", "\n");
        EXPECT_TRUE(title.holds && title.err.empty()) << testing::shown(title);
    }
    ASSERT_TRUE(openLivePanel());
    ASSERT_TRUE(closeLivePanel());
    const std::string link = openInBrowser();
    ASSERT_FALSE(link.empty());

    // Once the page watches, it asks for control, waits for the person's answer and types.
    const std::string takeOver =
        "(async () => { __obrisk.send({ type: 'takeover' });"
        " for (let i = 0; i < 900 && __obrisk.view.driver !== 'you'; i++) await new Promise((r) => "
        "setTimeout(r, 100));"
        " if (__obrisk.view.driver !== 'you') return 'driver ' + __obrisk.view.driver;"
        " __obrisk.send({ type: 'type', text: 'From the browser' }); return 'typed'; })()";
    testing::SpawnedChild page(testing::onPath("node"),
                               {std::string(OBRISK_TESTS_DIR) + "/App/Web/node/page-probe.mjs", link,
                                "--paints", "1", "--seconds", "120", "--script", takeOver, "--profile",
                                (home.root / "chromium-drive").string()},
                               {.output = true});
    // The question is the window's alert; its Allow (not the Don't Allow beside it) is clicked once
    // the alert stands still.
    ASSERT_TRUE(testing::pressSteadyIn(
        screen, [](const testing::Control& control) { return control.role == "alert"; },
        testing::named("Allow", "push button"), 90s, "consent question's Allow in the window"));
    std::string said;
    testing::readUntil(page.output(), said, "\n", 120s);
    EXPECT_EQ(page.wait(), 0) << said;
    EXPECT_NE(said.find("\"script\":\"typed\""), std::string::npos) << said;

    // The typed text reaches the note a moment after the page has sent it; an agent then reads it.
    EXPECT_TRUE(testing::eventually([&] { return phoneShows(phone, "From the browser"); }, 60s))
        << "the note never held the typed text";
    testing::ShellSession reader("sim:" + phone.udid, environment);
    auto note = reader.ask("snapshot --format text", "From the browser");
    EXPECT_NE(note.out.find("From the browser"), std::string::npos) << note.out << note.err;
    expectServing(app, "a browser driving the phone");
    EXPECT_EQ(quitWith(app, SIGINT), 0) << log;
}

// Sharing on the network with three pages watching the shared link, then sharing off: every page
// gets its close frame at once, and the app goes on serving agents.
TEST_F(WindowAppOnScreen, SharingOffEndsEachOfThreeSharedPages) {
    if (!WebPreview::networkAddress()) {
        GTEST_SKIP() << "this machine has no wired or wireless network address to share on";
    }
    if (!screen.clipboardReadable()) {
        GTEST_SKIP() << "xclip is needed to read the shared link from the clipboard";
    }
    auto started = launchWithTheKeyboard();
    ASSERT_TRUE(started);
    testing::SpawnedChild& app = *started;
    const std::string link = shareOnNetwork();
    ASSERT_EQ(link.rfind("http://" + *WebPreview::networkAddress() + ":", 0), 0u) << link;
    testing::SpawnedChild pages(
        testing::onPath("node"),
        {std::string(OBRISK_TESTS_DIR) + "/e2e/shared-pages.mjs", link, "--pages", "3", "--seconds", "60"},
        {.output = true});
    std::string said;
    ASSERT_TRUE(testing::readUntil(pages.output(), said, "watching\n", 90s))
        << "the pages never watched: " << said;
    expectServing(app, "three shared pages watching");

    // Choosing the item again, checked while sharing, stops sharing.
    std::optional<testing::Control> sharing = chooseInHelpMenu("Share on Network…");
    ASSERT_TRUE(sharing);
    EXPECT_TRUE(sharing->is("checked")) << "the menu item does not show sharing on";
    EXPECT_TRUE(testing::readUntil(pages.output(), said, "}\n", 30s)) << said;
    EXPECT_EQ(pages.wait(), 0) << said;
    JSONValue seen;
    try {
        seen = JSONValue::parse(said.substr(said.find('{')));
    } catch (const std::exception&) {
        ADD_FAILURE() << "the pages said: " << said;
    }
    const JSONValue* list = std::as_const(seen)["pages"];
    ASSERT_TRUE(list && list->asArray() && list->asArray()->size() == 3) << said;
    for (const JSONValue& page : *list->asArray()) {
        const JSONValue* code = page["closeCode"];
        EXPECT_TRUE(code && *code == JSONValue(1000)) << "a page ended without a close frame: " << said;
    }
    expectServing(app, "sharing off");
    EXPECT_EQ(quitWith(app, SIGINT), 0) << log;
}

// How many connections to the local `port` are open (the app's side of each).
std::size_t openConnectionsTo(unsigned port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    std::size_t open = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        auto colon = local.find(':');
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
            state == "01") {
            ++open;
        }
    }
    return open;
}

// Quitting while everything is in use: a browser page connected and watching, an agent holding the
// phone and recording its screen. The app ends in order, and in the sanitized build nothing the
// checkers watch for happens on the way out: no executor goes while work it owns is outstanding.
TEST_F(WindowAppOnScreen, QuitsInOrderWithABrowserPageAnAgentsLeaseAndARecordingRunning) {
    auto started = launchWithTheKeyboard();
    ASSERT_TRUE(started);
    testing::SpawnedChild& app = *started;
    const std::string link = openInBrowser();
    ASSERT_FALSE(link.empty());
    const unsigned port =
        static_cast<unsigned>(std::stoul(link.substr(std::string("http://127.0.0.1:").size())));
    testing::SpawnedChild browser(chromium, browserArguments(link, {}),
                                  {.environment = testing::chromiumEnvironment(home.root / "chromium"),
                                   .errorFile = (home.root / "chromium.log").string()});
    EXPECT_TRUE(testing::eventually([&] { return openConnectionsTo(port) > 0; }, 60s))
        << "the page never connected";

    testing::ShellSession agent("sim:" + phone.udid, environment);
    const fs::path movie = home.root / "quitting.mov";
    auto recording = agent.ask("record_start --path " + movie.string(), "recording");
    EXPECT_TRUE(recording.holds) << recording.out << recording.err;
    // Frames flow to the page and into the recording.
    EXPECT_TRUE(testing::eventually(
        [&] {
            std::error_code missing;
            return fs::file_size(movie, missing) > 0 && !missing;
        },
        60s))
        << "nothing was recorded";

    EXPECT_EQ(quitWith(app, SIGTERM), 0) << log;
    for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer"}) {
        EXPECT_EQ(log.find(report), std::string::npos) << report << " on the way out:\n" << log;
    }
    browser.signal(SIGTERM);
    browser.wait();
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

// The Debug card's two tabs on the live phone. Chatter writes steady lines and is in front: the Logs
// tab, in its front-app scope, shows them. The Alerts app's Crash button leaves a report that the
// Crashes tab lists, previews and saves through the file dialog. A source hidden from a row's menu stays
// hidden after a restart. The tabs are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TheDebugCardShowsThePhonesLogLinesAndItsCrashReports) {
    const char* reports = std::getenv("OBRISK_TESTBED_CRASH_REPORTS");
    if (!reports || !*reports) {
        GTEST_SKIP() << "the testbed's crash reports have no folder of this test's own";
    }
    fs::remove_all(reports);
    cardBesideThePhone("debug", R"("crashReportsFolder": ")" + std::string(reports) +
                                    R"(", "devicePaneTab.debug": "logs", )");
    auto openURL = [&](const std::string& url) {
        testing::ChildResult opened = simctl({"openurl", phone.udid, url});
        EXPECT_EQ(opened.status, 0) << url << ": " << opened.err;
    };
    openURL("chatter://set?rate=4&level=error");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    const testing::AccessibilityTree& controls = screen.controls();

    // Each line of Chatter is a row of the Logs tab's list.
    auto steadyLine = testing::showing("Steady line", "list item");
    EXPECT_TRUE(controls.waitFor(steadyLine, 60s)) << "no line of Chatter in the Logs tab:\n"
                                                   << controls.lastRead();
    screen.photograph(kept / "window-logs-tab.png");

    openURL("alerts:");
    testing::ChildResult crashed = testing::runChild(bin("obrisk-devices"), {"shell", "sim:" + phone.udid},
                                                     "tap --selector.text Crash\n", &environment);
    EXPECT_EQ(crashed.status, 0) << crashed.out << crashed.err;
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Crashes", "check box"), 30s, "Crashes tab"));
    // The card grows as the list and then the preview fill it: the row (named by the app and the
    // report's date) is clicked once it stands still, and the preview is there once its Save As…
    // takes presses.
    const std::regex datedRow("Alerts, [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}");
    ASSERT_TRUE(testing::pressSteady(
        screen,
        [&](const testing::Control& control) {
            return control.role == "push button" && std::regex_match(control.name, datedRow);
        },
        60s, "Alerts crash row with its date"));
    std::optional<testing::Control> saveAs =
        testing::waitForSteady(controls, testing::named("Save As…", "push button"), 30s);
    EXPECT_TRUE(saveAs) << "no preview of the report:\n" << controls.lastRead();
    screen.photograph(kept / "window-crashes-tab.png");

    // Save As… asks for a file through the file dialog, whose name field has the keyboard; the whole
    // report is written there.
    ASSERT_TRUE(saveAs);
    screen.click(saveAs->centre());
    const fs::path saved = home.root / "saved-report.ips";
    auto nameField = [](const testing::ControlTree& tree) {
        return testing::findIn(
            tree,
            [](const testing::Control& control) {
                return control.role == "dialog" && control.name == "Save Crash Report" &&
                       control.is("active");
            },
            [](const testing::Control& control) {
                return control.role == "text" && control.is("editable") && control.is("focused");
            });
    };
    ASSERT_TRUE(controls.waitForTree(nameField, 30s)) << "no file dialog:\n" << controls.lastRead();
    screen.keys("ctrl+a");
    screen.type(saved.string());
    ASSERT_TRUE(controls.waitForTree(
        [&](const testing::ControlTree& tree) {
            std::optional<testing::Control> field = nameField(tree);
            return field && field->text == saved.string();
        },
        30s))
        << "the file's name did not reach the dialog:\n"
        << controls.lastRead();
    screen.keys("Return");
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(saved); }, 20s)) << "nothing was saved";
    std::ifstream savedFile(saved);
    const std::string report{std::istreambuf_iterator<char>(savedFile), std::istreambuf_iterator<char>()};
    EXPECT_NE(report.find("EXC_CRASH"), std::string::npos) << report.substr(0, 300);

    // Back in the Logs tab the person hides Chatter from a row's menu; the app keeps that for the
    // phone across a restart. Chatter comes in front again (the crash left the home screen there).
    openURL("chatter://set?rate=4");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Logs", "check box"), 30s, "Logs tab"));
    std::optional<testing::Control> line = testing::waitForSteady(controls, steadyLine, 60s);
    ASSERT_TRUE(line) << "no line of Chatter in the Logs tab:\n" << controls.lastRead();
    screen.click(line->centre(), 3);
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Hide Chatter", "menu item"), 30s,
                                     "row menu's Hide Chatter"));
    EXPECT_TRUE(controls.waitFor(testing::named("1 muted", "push button"), 30s)) << "Chatter is not muted:\n"
                                                                                 << controls.lastRead();
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;

    log.clear();
    started = launchShowingThePhone();
    ASSERT_TRUE(started);
    EXPECT_TRUE(controls.waitFor(testing::named("1 muted", "push button"), 60s))
        << "the muted source did not outlast the restart:\n"
        << controls.lastRead();
    screen.photograph(kept / "window-logs-muted.png");
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
    fs::remove_all(reports);
}

// Where the testbed phone believes it is, as its daemon says; nothing without a simulated place.
std::optional<std::pair<double, double>> simulatedPlace(const TestbedDevice& phone) {
    SimValue reading = TestbedClient::connect(phone.socket())->call(TestbedCalls::SimulatedLocation{}).result;
    const SimValue::List* pair = reading.asList();
    if (!pair || pair->size() != 2 || !pair->at(0).asNumber() || !pair->at(1).asNumber()) {
        return std::nullopt;
    }
    return std::make_pair(*pair->at(0).asNumber(), *pair->at(1).asNumber());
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

// The Device card's Conditions tab and the Apps card's Saved tab on a screen of their own, beside the
// live phone.
struct DevicePanesOnXvfb : WindowAppOnXvfb {
    using Look = std::function<std::optional<testing::Control>(const testing::ControlTree&)>;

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

    // The Tune tab's Shut down button, which ends the state row once that row reads Running, standing
    // still.
    std::optional<testing::Control> shutDownButton() {
        std::optional<testing::Control> button = testing::waitForSteadyLook(
            controls(),
            [](const testing::ControlTree& reading) -> std::optional<testing::Control> {
                const int running = reading.indexOf(testing::named("Running", "label"));
                if (running < 0) {
                    return std::nullopt;
                }
                return reading.find(testing::named("Shut down", "push button"),
                                    reading.controls[static_cast<std::size_t>(running)].parent);
            },
            90s);
        EXPECT_TRUE(button) << "no Shut down beside Running in the Tune tab:\n" << controls().lastRead();
        return button;
    }

    // The Performance card's column in `reading`: the scroll area that holds the Tune tab's device menu
    // (its index; -1 while none shows).
    static int columnIn(const testing::ControlTree& reading) {
        const int picker = reading.indexOf(testing::named("Device to tune", "push button"));
        int column = -1;
        for (std::size_t at = 0; picker >= 0 && at < reading.controls.size(); ++at) {
            if (reading.controls[at].is("focusable") && reading.holds(static_cast<int>(at), picker)) {
                column = static_cast<int>(at); // the innermost one, as an outer one comes first
            }
        }
        return column;
    }

    // What `look` finds in the card, once the column shows it whole and it stands still there, in a
    // column whose sections keep their size (one laying itself out moves everything under it): the
    // column is scrolled towards it with the wheel, over the column's left margin where no control
    // takes the wheel. Nothing (with a failure naming `what`) when it does not come within `limit`.
    std::optional<testing::Control> scrolledTo(const Look& look, const std::string& what,
                                               std::chrono::seconds limit = 90s) {
        auto same = [](const testing::Control& one, const testing::Control& other) {
            return one.x == other.x && one.y == other.y && one.width == other.width &&
                   one.height == other.height;
        };
        std::optional<std::pair<testing::Control, testing::Control>> before;
        for (auto end = std::chrono::steady_clock::now() + limit;;) {
            const auto taken = std::chrono::steady_clock::now();
            const testing::ControlTree reading = controls().read();
            const int at = columnIn(reading);
            const std::optional<testing::Control> found = at >= 0 ? look(reading) : std::nullopt;
            // The column's content: what its viewport holds.
            const testing::Control& column = reading.controls[static_cast<std::size_t>(std::max(at, 0))];
            const std::optional<testing::Control> content =
                at < 0
                    ? std::nullopt
                    : reading.find(
                          [&](const testing::Control& control) { return control.depth == column.depth + 2; },
                          at);
            if (!found || !content) {
                before.reset();
            } else if (const int above = column.y - found->y,
                       below = found->y + found->height - column.y - column.height;
                       above > 0 || below > 0) {
                before.reset();
                // A notch of the wheel moves the column by three lines of 20 pixels.
                const int notches = std::min(std::max(above, below) / 60 + 1, 10);
                for (int notch = 0; notch < notches; ++notch) {
                    screen.click({column.x + 7, column.y + column.height / 2}, above > 0 ? 4 : 5);
                }
            } else if (before && same(*found, before->first) && same(*content, before->second)) {
                return found;
            } else {
                before.emplace(*found, *content);
            }
            if (taken > end) {
                ADD_FAILURE() << "no " << what << " in the card:\n" << controls().lastRead();
                return std::nullopt;
            }
        }
    }
    // The first enabled control that passes `test`, scrolled into the column's view.
    std::optional<testing::Control> scrolledTo(const std::function<bool(const testing::Control&)>& test,
                                               const std::string& what, std::chrono::seconds limit = 90s) {
        return scrolledTo(
            [&](const testing::ControlTree& reading) {
                return reading.find(
                    [&](const testing::Control& control) { return test(control) && control.is("enabled"); });
            },
            what, limit);
    }

    // Scrolls to the enabled control `test` finds in the card and clicks it.
    void pressInCard(const std::function<bool(const testing::Control&)>& test, const std::string& what) {
        std::optional<testing::Control> at = scrolledTo(test, what);
        ASSERT_TRUE(at);
        screen.click(at->centre());
    }
    void pressButtonInCard(const std::string& title) {
        ASSERT_NO_FATAL_FAILURE(pressInCard(testing::named(title, "push button"), title + " button"));
    }

    // An inline question in the card answered: its button `answer`, beside its Cancel, is clicked once
    // the question has slid in and stands still in view (and photographed first into `picture` when
    // one is named).
    void answerBesideCancel(const std::string& answer, const fs::path& picture = {}) {
        std::optional<testing::Control> button = scrolledTo(
            [&](const testing::ControlTree& reading) -> std::optional<testing::Control> {
                const int cancel = reading.indexOf(testing::named("Cancel", "push button"));
                if (cancel < 0) {
                    return std::nullopt;
                }
                return reading.find(
                    [&](const testing::Control& control) {
                        return control.name == answer && control.role == "push button" &&
                               control.is("enabled");
                    },
                    reading.controls[static_cast<std::size_t>(cancel)].parent);
            },
            "question answered by " + answer);
        ASSERT_TRUE(button);
        if (!picture.empty()) {
            screen.photograph(picture);
        }
        screen.click(button->centre());
    }

    // The section's `button` opens the folder dialog, which takes `folder`; the question that follows
    // is answered with its `answer` button.
    void answerForFolder(const std::string& button, const fs::path& folder, const std::string& answer) {
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard(button));
        ASSERT_TRUE(testing::chooseInFileDialog(screen, folder));
        ASSERT_NO_FATAL_FAILURE(answerBesideCancel(answer));
    }

    // The phone's recovery sets, beside its data folder.
    std::size_t recoverySets() const {
        std::size_t sets = 0;
        for (const auto& entry : fs::directory_iterator(phone.data().parent_path())) {
            sets += entry.path().filename().string().starts_with(".storage-recovery-") ? 1 : 0;
        }
        return sets;
    }

    // With the phone's one recovery set pending: External Recovery archives it into `volume`,
    // reclaims the local copy against that archive and imports it back, each step checked on disk and
    // by the section's outcome line.
    void throughExternalRecovery(const fs::path& volume, const fs::path& kept) {
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("External Recovery"));
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Archive\u2026"));
        ASSERT_TRUE(testing::chooseInFileDialog(screen, volume));
        fs::path archived;
        EXPECT_TRUE(testing::eventually(
            [&] {
                for (const auto& entry : fs::directory_iterator(volume)) {
                    archived = entry.path();
                }
                return !archived.empty();
            },
            120s))
            << "nothing was archived";
        ASSERT_TRUE(archived.filename().string().starts_with("storage-archive-")) << archived;
        std::optional<testing::Control> verified =
            scrolledTo(testing::showing("Verified archive saved at"), "archive's outcome");
        ASSERT_TRUE(verified);
        EXPECT_NE((verified->name + verified->text).find(archived.filename().string()), std::string::npos)
            << "the outcome names another archive: " << verified->name << verified->text;
        screen.photograph(kept / "window-tune-archive.png");

        // The reclaim is previewed against the archive and confirmed inline; the local set goes.
        ASSERT_NO_FATAL_FAILURE(answerForFolder("Preview Reclaim\u2026", archived, "Reclaim Storage"));
        EXPECT_TRUE(testing::eventually([&] { return recoverySets() == 0; }, 120s))
            << "the local recovery set is still there";
        EXPECT_TRUE(scrolledTo(testing::showing("of local recovery allocation"), "reclaim's outcome"));
        EXPECT_TRUE(fs::exists(archived)) << "the archive went with the local copy";

        // With nothing pending the row imports: the archive is verified, then copied back.
        ASSERT_NO_FATAL_FAILURE(answerForFolder("Import Archive\u2026", archived, "Import Archive"));
        EXPECT_TRUE(testing::eventually([&] { return recoverySets() == 1; }, 120s))
            << "the archive was not imported";
        EXPECT_TRUE(scrolledTo(testing::showing("Archive imported"), "import's outcome"));
    }

    // The Tune tab's device menu turns to `clone` (shut down, made by cloning a simulator named
    // `source`), whose Clone Repair section, with that source chosen, previews and repairs the clone's
    // link into the source's data.
    void repairAClone(const TestbedDevice& clone, const std::string& source, const fs::path& kept) {
        const fs::path link = clone.data() / "Library/ClonedFrom";
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Device to tune"));
        ASSERT_TRUE(testing::pressSteady(
            screen,
            [&](const testing::Control& control) {
                return control.role.ends_with("menu item") && control.name.starts_with(clone.name);
            },
            30s, "the clone in the device menu"));
        // The clone's own view: shut down, it offers Boot.
        ASSERT_TRUE(testing::waitForSteady(controls(), testing::named("Boot", "push button"), 60s))
            << "the tab does not show the clone:\n"
            << controls().lastRead();

        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Clone Repair"));
        // A drop-down reads as the choice it shows (on Linux Qt names a combo box by its text).
        ASSERT_NO_FATAL_FAILURE(pressInCard(testing::named("Choose a source", "combo box"), "source picker"));
        ASSERT_TRUE(testing::pressSteady(
            screen,
            [&](const testing::Control& control) {
                return control.role == "list item" && control.name.starts_with(source + " ");
            },
            30s, "the source in the picker's list"));
        ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Preview Repair"));
        EXPECT_TRUE(scrolledTo(testing::showing("ClonedFrom", "label"), "finding"));
        ASSERT_NO_FATAL_FAILURE(answerBesideCancel("Repair Links", kept / "window-tune-clone-preview.png"));
        EXPECT_TRUE(
            testing::eventually([&] { return fs::read_symlink(link) == fs::canonical(clone.data()); }, 60s))
            << "the clone's link still reads " << fs::read_symlink(link);
        // The outcome line ends the card's column, under Preview Repair.
        std::optional<testing::Control> outcome =
            scrolledTo(testing::showing("Preview again"), "repair's outcome");
        ASSERT_TRUE(outcome);
        screen.photograph(kept / "window-tune-clone-repaired.png");
        EXPECT_NE((outcome->name + outcome->text).find("1 links. Preview again to restore."),
                  std::string::npos)
            << "the outcome line reads: " << outcome->name << outcome->text;
    }
};

// The Conditions tab turns Bold text on and plays a walk on the live phone, and Reset puts back what
// the tab set: Bold text off and the walk's place gone for good. A notification kept in the Saved tab
// is posted on the phone by its Send button, and the phone's notification list shows it. Each tab is
// photographed into $OBRISK_KEEP_SNAPSHOTS when set.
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

    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Walk", "push button"), 30s, "Walk button"));
    std::optional<std::pair<double, double>> first;
    EXPECT_TRUE(testing::eventually([&] { return (first = simulatedPlace(phone)).has_value(); }, 30s))
        << "the walk never placed the phone";
    EXPECT_TRUE(testing::eventually([&] { return simulatedPlace(phone) != first; }, 30s))
        << "the phone does not move";
    screen.photograph(kept / "window-conditions-tab.png");

    // Reset ends the walk before it takes its place back: once the place is gone it stays gone, to the
    // end of the road.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Reset", "push button"), 30s, "Reset button"));
    EXPECT_TRUE(testing::eventually([&] { return boldText() != "1\n"; }, 30s)) << "bold text is still on";
    EXPECT_TRUE(testing::eventually([&] { return !simulatedPlace(phone); }, 30s))
        << "the walk's place is still set after Reset";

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
    screen.click(send->centre());

    // The person pulls the phone's notification list down from its top edge.
    std::optional<testing::ScreenPoint> settings = screen.waitForWord("Settings", scratch, 30s, true);
    ASSERT_TRUE(settings) << "no home screen: " << screen.lastRead();
    screen.drag({settings->x + 100, settings->y - 108}, {settings->x + 100, settings->y + 250});
    // The list's own title first: the banner the phone showed as the notification came reads Parcel too.
    EXPECT_TRUE(screen.waitForWord("Centre", scratch, 60s, false, settings->x - 40))
        << "the notification list did not come down: " << screen.lastRead();
    std::optional<testing::ScreenPoint> posted =
        screen.waitForWord("Parcel", scratch, 30s, false, settings->x - 40);
    screen.photograph(kept / "window-notification-list.png");
    EXPECT_TRUE(posted) << "the phone's notification list lacks it: " << screen.lastRead();
    EXPECT_FALSE(simulatedPlace(phone)) << "the walk went on after Reset";

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Performance card's Tune tab over the live phone: it tunes the phone, reads its memory, and its
// Shut down shuts the simulator down through the fleet, after which the tab offers Boot. Each state
// is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, TheTuneTabReadsThePhonesMemoryAndShutsItDown) {
    tuneTabBesideThePhone();
    auto shutDown = [&] {
        std::istringstream listed(simctl({"list", "devices"}).out);
        for (std::string line; std::getline(listed, line);) {
            if (line.find(phone.udid) != std::string::npos) {
                return line.find("(Shutdown)") != std::string::npos;
            }
        }
        return false;
    };
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    // The memory section reads what the simulator's processes hold.
    EXPECT_TRUE(controls().waitFor(
        [](const testing::Control& control) {
            return control.name.starts_with("Simulator processes, ") && control.name.ends_with("B");
        },
        90s))
        << "the Tune tab reads no memory of the phone:\n"
        << controls().lastRead();
    std::optional<testing::Control> button = shutDownButton();
    ASSERT_TRUE(button);
    screen.photograph(kept / "window-tune-simulator.png");

    screen.click(button->centre());
    EXPECT_TRUE(testing::eventually(shutDown, 120s)) << "the simulator still runs";
    EXPECT_TRUE(controls().waitFor(testing::named("Boot", "push button"), 60s)) << "no Boot:\n"
                                                                                << controls().lastRead();
    screen.photograph(kept / "window-tune-simulator-shut-down.png");

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Tune tab's storage section for the phone once the tab has shut it down: a scan reports its
// storage, a preview of the standard categories is confirmed inline, and the fleet moves the phone's
// caches out of its data folder into recovery. External Recovery archives that recovery to a folder
// on another volume typed into the folder dialog, reclaims the local copy once the archive is
// verified, and imports it back; the recovery's Restore Storage then brings the caches back. The
// review and the archive section are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, TheTuneTabMovesAShutDownPhonesCachesThroughAnArchiveAndBack) {
    tuneTabBesideThePhone();
    const fs::path caches = phone.data() / "Library/Caches/com.apple.mobilesafari/Cache.db";
    ASSERT_TRUE(fs::exists(caches));
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    std::optional<testing::Control> shut = shutDownButton();
    ASSERT_TRUE(shut);
    screen.click(shut->centre());

    // Shut down, the phone gets a storage section of its own.
    ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Scan storage"));
    EXPECT_TRUE(scrolledTo(testing::showing("Allocated storage", "label"), "storage report"));
    ASSERT_NO_FATAL_FAILURE(pressButtonInCard("Preview Cleanup"));
    ASSERT_NO_FATAL_FAILURE(answerBesideCancel("Move to Recovery", kept / "window-tune-storage-review.png"));
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(caches); }, 120s))
        << "the caches are still there";
    EXPECT_TRUE(testing::eventually([&] { return recoverySets() == 1; }, 60s)) << "no recovery set";

    // The recovery goes to another volume and back; without one that part is left out (and said so
    // at the end), the rest of the road still runs.
    std::optional<PrivateFolder> volume = testing::otherVolume("window-archive", phone.data());
    if (volume) {
        ASSERT_NO_FATAL_FAILURE(throughExternalRecovery(volume->path(), kept));
    }

    // The recovery's row ends with its Restore Storage.
    std::optional<testing::Control> restore = scrolledTo(
        [](const testing::ControlTree& reading) -> std::optional<testing::Control> {
            const int row = reading.indexOf(testing::showing("entries in recovery", "label"));
            if (row < 0) {
                return std::nullopt;
            }
            return reading.find(
                [](const testing::Control& control) {
                    return control.name == "Restore Storage" && control.role == "push button" &&
                           control.is("enabled");
                },
                reading.controls[static_cast<std::size_t>(row)].parent);
        },
        "recovery row");
    ASSERT_TRUE(restore);
    screen.click(restore->centre());
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(caches); }, 120s))
        << "the caches did not come back";
    EXPECT_TRUE(scrolledTo(testing::named("Preview Cleanup", "push button"), "categories again"));

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
    if (!volume) {
        GTEST_SKIP()
            << "/dev/shm is not a tmpfs apart from the phone's data: the archive steps were left out";
    }
}

// Beside the live phone, the Tune tab's device menu turns to a shut-down clone of another simulator
// (clone repair needs iOS 27.2, which the phone lacks): its Clone Repair section, told which simulator
// is the source, previews the clone's link into the source's data and repairs it. The preview and the
// outcome are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, TheTuneTabRepairsAClonesLinkIntoItsSource) {
    tuneTabBesideThePhone();
    const TestbedDevice source = testbed.create("Lab Phone", "com.apple.CoreSimulator.SimRuntime.iOS-27-2");
    const TestbedDevice clone = obrisk::testbed::cloneDevice(testbed.set(), source, "Lab Clone");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    ASSERT_TRUE(controls().waitFor(testing::named("Running", "label"), 90s)) << "no Tune tab:\n"
                                                                             << controls().lastRead();
    ASSERT_NO_FATAL_FAILURE(repairAClone(clone, source.name, keptFolder()));
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Apps card beside the live phone. Its Apps tab installs an app bundle typed into the open dialog,
// launches and stops it with its row's buttons, and uninstalls it from the row's menu once the
// question is answered. Its App data tab opens the app's container: a file there is saved to
// Downloads with a click, another is copied in through the dialog, and a preference is edited in
// place. Each tab is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(DevicePanesOnXvfb, TheAppsCardInstallsRunsAndRemovesAnAppAndReachesItsData) {
    panesBesideThePhone("state", "apps");
    const std::string id = "local.example.groceries";
    const fs::path bundle = home.root / "Groceries.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
        << "<key>CFBundleDisplayName</key><string>Groceries</string></dict></plist>";
    const fs::path aisle = home.root / "aisle.txt";
    std::ofstream(aisle) << "Aisle 4: tea\n";
    const obrisk::testbed::TestbedApps apps(phone);
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();

    testing::AppsCardOnScreen card{screen};
    ASSERT_NO_FATAL_FAILURE(card.install(bundle));
    ASSERT_TRUE(card.row("Groceries")) << "the app was not listed";
    EXPECT_TRUE(apps.find(id)) << "the phone has no such app";

    ASSERT_NO_FATAL_FAILURE(card.pressRowButton("Groceries", "Launch"));
    EXPECT_TRUE(testing::eventually([&] { return testing::frontmost(phone) == id; }, 30s))
        << "the phone shows " << testing::frontmost(phone);
    screen.photograph(kept / "window-apps-tab.png");
    ASSERT_NO_FATAL_FAILURE(card.pressRowButton("Groceries", "Stop"));
    EXPECT_TRUE(testing::eventually([&] { return testing::frontmost(phone) != id; }, 30s))
        << "the app still runs in front";

    // The app's container holds a list and a preference.
    const fs::path container = apps.dataContainer(id);
    std::ofstream(container / "Documents" / "list.txt") << "tea\nmilk\n";
    const fs::path preferences = container / "Library" / "Preferences" / (id + ".plist");
    fs::create_directories(preferences.parent_path());
    std::ofstream(preferences) << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                               << "<key>listName</key><string>Weekly</string></dict></plist>";

    // The App data tab: the app's id typed into its field and Return open the container's top.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("App data", "check box"), 30s, "App data tab"));
    ASSERT_TRUE(testing::typeInto(screen, testing::named("com.example.app", "text"), id, 30s));
    screen.keys("Return");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Documents"), 60s, "Documents in the container"));

    // A click on a file saves it to Downloads; the folder's copy-in button ends the line of its path.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("list.txt"), 60s, "list.txt in Documents"));
    const fs::path downloaded = home.root / "Downloads" / "list.txt";
    EXPECT_TRUE(testing::eventually([&] { return readWholeFile(downloaded) == "tea\nmilk\n"; }, 30s))
        << "nothing saved to Downloads";
    ASSERT_TRUE(testing::waitForSteady(controls(), testing::named("Copy a File In", "push button"), 30s))
        << controls().lastRead();
    screen.photograph(kept / "window-app-data-files.png");
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Copy a File In", "push button"), 30s, "copy-in button"));
    ASSERT_TRUE(testing::chooseInFileDialog(screen, aisle));
    EXPECT_TRUE(testing::eventually(
        [&] { return readWholeFile(container / "Documents" / "aisle.txt") == "Aisle 4: tea\n"; }, 30s))
        << "the file was not copied in";

    // The Preferences tab lists the preference; its value is edited in place.
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Preferences", "check box"), 30s, "Preferences tab"));
    ASSERT_TRUE(controls().waitFor(
        [](const testing::Control& control) {
            return control.name == "listName" && control.text == "Weekly";
        },
        60s))
        << "the preference is not listed:\n"
        << controls().lastRead();
    screen.photograph(kept / "window-app-data-preferences.png");
    ASSERT_TRUE(testing::typeInto(screen, testing::named("listName", "text"), "Monthly", 30s, true));
    screen.keys("Return");
    auto listName = [&]() -> std::string {
        std::optional<std::string> bytes = readWholeFile(preferences);
        std::optional<PropertyList> list = bytes ? parsePropertyList(*bytes) : std::nullopt;
        const PropertyList* value = list && list->isDictionary() ? list->find("listName") : nullptr;
        return value && value->isString() ? value->text() : std::string();
    };
    EXPECT_TRUE(testing::eventually([&] { return listName() == "Monthly"; }, 30s))
        << "the preference reads " << listName();

    // Back on the Apps tab, the row's menu uninstalls the app once its question is answered.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Apps", "check box"), 30s, "Apps tab"));
    ASSERT_NO_FATAL_FAILURE(card.chooseAndConfirm("Groceries", "Uninstall\u2026", "Uninstall",
                                                  kept / "window-apps-uninstall.png"));
    EXPECT_TRUE(testing::eventually([&] { return !apps.find(id); }, 30s)) << "the app is still installed";

    // With System on, the phone's own apps are listed with their icons.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("System", "check box"), 30s, "System switch"));
    ASSERT_TRUE(card.row("Settings")) << "the system apps are not listed";
    screen.photograph(kept / "window-apps-system-icons.png");

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Debug card's Inspector tab beside the phone, in the compact window and in the full window's
// tool column: pointing at a row of the tree outlines its element on the picture (an outline in the
// accent colour where none was), and choosing the row keeps it outlined. Each step is photographed
// into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TheInspectorOutlinesTheElementOfARowOfItsTreeOnThePicture) {
    cardBesideThePhone("debug", R"("devicePaneTab.debug": "inspector", )");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const fs::path scratch = home.root / "screen.png";
    const testing::AccessibilityTree& controls = screen.controls();
    // An outline's sides are upright lines of the accent colour; nothing else in the window draws
    // one that tall.
    auto outlineEdges = [&] { return screen.colourBars(10, 122, 255, 24, scratch); };
    auto outlinesARow = [&](const std::string& window) {
        // The home screen's first icon is the tree's first button (a row is named by its element's
        // role and title); the pointer first rests away from the tree.
        auto buttonRow = [](const testing::Control& control) {
            return control.role == "filler" && control.name.rfind("button ", 0) == 0;
        };
        std::optional<testing::Control> row = testing::waitForSteady(controls, buttonRow, 90s);
        ASSERT_TRUE(row) << "no button in the tree:\n" << controls.lastRead();
        screen.move({5, 5});
        const std::size_t before = outlineEdges().size();
        screen.photograph(kept / ("window-inspector-tree-" + window + ".png"));
        auto outlined = [&] { return outlineEdges().size() >= before + 2; };
        screen.move(row->centre());
        EXPECT_TRUE(testing::eventually(outlined, 30s))
            << "pointing at the row outlines nothing on the picture in the " << window << " window";
        screen.click(row->centre());
        EXPECT_TRUE(testing::eventually(outlined, 30s))
            << "the chosen row's element is not outlined in the " << window << " window";
        screen.photograph(kept / ("window-inspector-row-chosen-" + window + ".png"));
        // Reading the tree again and again keeps the chosen row's outline.
        ASSERT_TRUE(testing::pressSteady(screen, testing::named("Keep refreshing", "push button"), 30s,
                                         "Keep refreshing"));
        screen.move(row->centre());
        EXPECT_TRUE(testing::eventually(outlined, 30s))
            << "a refresh took the outline away in the " << window << " window";
        screen.photograph(kept / ("window-inspector-refreshing-" + window + ".png"));
        ASSERT_TRUE(testing::pressSteady(screen, testing::named("Stop refreshing", "push button"), 30s,
                                         "Stop refreshing"));
    };
    ASSERT_NO_FATAL_FAILURE(outlinesARow("compact"));
    // View > Full Window takes the card into the tool column.
    ASSERT_NO_FATAL_FAILURE(intoTheFullWindow(*started));
    ASSERT_NO_FATAL_FAILURE(outlinesARow("full"));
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
    // A click on the Live pill gives the window the keyboard; Escape closes the panel it opens.
    ASSERT_TRUE(testing::pressSteady(screen, testing::isLivePill, 60s, "Live pill"));
    screen.keys("Escape");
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
    // A click on the Live pill gives the window the keyboard; Escape closes the panel it opens.
    ASSERT_TRUE(testing::pressSteady(screen, testing::isLivePill, 60s, "Live pill"));
    screen.keys("Escape");
    ASSERT_NO_FATAL_FAILURE(intoTheFullWindow(*started));
    ASSERT_NO_FATAL_FAILURE(headingBelowTabs("window-state-tab-full.png"));
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The device list beside the compact window's phone. A simulator made with New Device… and then
// chosen in the list boots and shows live; a stopped one is erased from its row's menu once the question
// inside the row is answered, which takes its data. The list, the form and the question are
// photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, MakesASimulatorFromTheFormAndErasesAnotherAfterAsking) {
    TestbedDevice spare = testbed.create("Spare Phone");
    fs::create_directories(spare.data());
    const fs::path marker = spare.data() / "kept-until-erased";
    std::ofstream(marker) << "data";
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();

    // A row is named by its device and its status line; the list settles as the devices come in.
    std::optional<testing::Control> row =
        testing::waitForSteady(controls, testing::showing("Spare Phone, "), 120s);
    ASSERT_TRUE(row) << "the stopped simulator is not listed:\n" << controls.lastRead();
    screen.photograph(kept / "window-device-list.png");

    // Erase… asks inside the row; Erase there takes the simulator's data.
    screen.click(row->centre(), 3);
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Erase…", "menu item"), 30s, "row menu's Erase…"));
    std::optional<testing::Control> question = controls.waitFor(testing::showing("Erase Spare Phone?"), 30s);
    ASSERT_TRUE(question) << "no question in the row:\n" << controls.lastRead();
    EXPECT_TRUE(fs::exists(marker)) << "erased before the answer";
    // The question's Erase stands beside its Cancel, under the question (the row's own Erase shows
    // under the pointer too), and is pressed once the question has slid in.
    std::optional<testing::Control> erase = testing::waitForSteady(
        controls,
        [&](const testing::Control& control) {
            return control.name == "Erase" && control.role == "push button" && control.y > question->y;
        },
        30s);
    ASSERT_TRUE(erase) << "no Erase in the question:\n" << controls.lastRead();
    screen.photograph(kept / "window-device-erase-question.png");
    screen.click(erase->centre());
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(marker); }, 60s))
        << "the simulator's data is still there";
    EXPECT_TRUE(controls.waitUntilGone(testing::showing("Erase Spare Phone?"), 30s))
        << "the question stayed:\n"
        << controls.lastRead();

    // New Device… makes a simulator that boots and shows live.
    ASSERT_TRUE(testing::waitForKeyboard(screen, started->pid(), 30s)) << "the window never had the keyboard";
    screen.keys("ctrl+n");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Simulator", "check box"), 60s,
                                     "New Device form's Simulator kind"));
    ASSERT_TRUE(controls.waitFor(testing::named("New Apple Simulator"), 20s))
        << "the form is not for a simulator:\n"
        << controls.lastRead();
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Name", "text"), 20s, "form's Name field"));
    ASSERT_TRUE(controls.waitFor(
        [](const testing::Control& control) { return control.name == "Name" && control.is("focused"); }, 20s))
        << "the name field did not take the keyboard:\n"
        << controls.lastRead();
    screen.type("Lab Phone");
    ASSERT_TRUE(controls.waitFor(
        [](const testing::Control& control) { return control.name == "Name" && control.text == "Lab Phone"; },
        20s))
        << "the name did not reach its field:\n"
        << controls.lastRead();
    screen.photograph(kept / "window-new-device-form.png");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Create", "push button"), 60s, "form's Create"));
    // The form closes once the simulator is made; its row, chosen, boots it and shows it live.
    EXPECT_TRUE(controls.waitUntilGone(testing::named("New Apple Simulator"), 120s))
        << "the form stayed open:\n"
        << controls.lastRead();
    std::optional<testing::Control> made =
        testing::waitForSteady(controls, testing::showing("Lab Phone, "), 120s);
    ASSERT_TRUE(made) << "the new simulator is not listed:\n" << controls.lastRead();
    screen.photograph(kept / "window-device-list-new.png");
    screen.click(made->centre());
    EXPECT_TRUE(testing::readUntil(started->error(), log, "Showing Lab Phone live", 180s)) << log;

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Studio card over the testbed's Checkout page, whose faults are known: a remove button that
// shows only a cross, a help button 30 points square and a note in grey on grey. The Access tab's
// audit lists them in the order of the tree and predicts the reading order; with the Design tab's
// magnifier on, a click on the Pay button picks its blue and the Design tab offers it as code.
TEST_F(WindowAppOnXvfb, TheStudioAuditsTheCheckoutPageAndTheLoupePicksItsBlue) {
    studioBesideThePhoneShowing("local.obrisk.testbed.Checkout");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();

    // The phone's own lines place the Pay button in its picture: the kettle's line is 53 points above
    // the delivery line, whose middle is 107 points above the button's.
    std::optional<testing::ScreenPoint> kettle = screen.waitForWord("Kettle", scratch, 60s);
    ASSERT_TRUE(kettle) << "the Checkout page is not on the screen: " << screen.lastRead();
    std::optional<testing::ScreenPoint> delivery = screen.waitForWord("Delivery", scratch, 30s);
    ASSERT_TRUE(delivery) << screen.lastRead();
    const double scale = (delivery->y - kettle->y) / 53.0;
    ASSERT_GT(scale, 0.2) << "the delivery line is not under the kettle's";
    const testing::ScreenPoint pay{delivery->x, delivery->y + static_cast<int>(107 * scale)};

    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Access", "check box"), 30s, "Studio card's Access tab"));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Audit this screen", "push button"), 30s,
                                     "Audit button"));
    // The findings are rows named by their rule (each picks its box over the phone), in the order
    // of the tree.
    auto finding = [&](const std::string& rule) {
        return controls.waitFor(testing::named(rule, "check box"), 90s);
    };
    std::optional<testing::Control> missing = finding("Missing label");
    ASSERT_TRUE(missing) << "the audit found no missing label:\n" << controls.lastRead();
    std::optional<testing::Control> small = finding("Small touch target");
    std::optional<testing::Control> low = finding("Low contrast");
    ASSERT_TRUE(small && low) << controls.lastRead();
    EXPECT_LT(missing->y, small->y) << "the findings follow the tree: the remove button comes first";
    EXPECT_LT(small->y, low->y) << "the help button comes before the grey note";
    EXPECT_TRUE(controls.waitFor(testing::showing("30 x 30 pt", "label"), 30s)) << controls.lastRead();
    screen.photograph(kept / "studio-access-tab.png");

    ASSERT_TRUE(testing::pressSteady(screen, testing::named("VoiceOver order", "check box"), 30s,
                                     "VoiceOver order switch"));
    ASSERT_TRUE(controls.waitFor(testing::showing("Reading order", "label"), 30s)) << controls.lastRead();
    std::optional<testing::Control> kettleStop =
        controls.waitFor(testing::showing("Blue Kettle", "label"), 30s);
    std::optional<testing::Control> deliveryStop =
        controls.waitFor(testing::showing("Delivery in", "label"), 30s);
    ASSERT_TRUE(kettleStop && deliveryStop) << controls.lastRead();
    EXPECT_LT(kettleStop->y, deliveryStop->y) << "the kettle's line is read before the delivery line";
    screen.photograph(kept / "studio-access-order.png");

    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Design", "check box"), 30s, "Studio card's Design tab"));
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Magnifier", "check box"), 30s, "Magnifier switch"));
    ASSERT_TRUE(controls.waitFor(
        [](const testing::Control& control) { return control.name == "Magnifier" && control.is("checked"); },
        30s))
        << "the magnifier did not turn on:\n"
        << controls.lastRead();
    // The loupe shows once it has its first picture of the screen (a click before that picks nothing):
    // with the pointer on the Pay button, it shows the button's blue, magnified, above the pointer.
    screen.move(pay);
    EXPECT_TRUE(testing::eventually(
        [&] { return screen.pixelsInColumn(pay.x, pay.y - 150, pay.y - 20, 0x00, 0x7A, 0xFF) > 60; }, 30s))
        << "no loupe over the Pay button";
    // A click on the Pay button picks its colour; the colour's snippets show with their copy buttons,
    // and their code is copied rather than read off the screen.
    screen.click(pay);
    std::optional<testing::Control> copy =
        testing::waitForSteady(controls, testing::named("Copy", "push button"), 30s);
    ASSERT_TRUE(copy) << "no colour was picked:\n" << controls.lastRead();
    screen.photograph(kept / "studio-design-tab.png");
    if (screen.clipboardReadable()) {
        screen.click(copy->centre());
        std::string copied;
        EXPECT_TRUE(testing::eventually(
            [&] { return (copied = screen.clipboard()).find("007AFF") != std::string::npos; }, 20s))
            << "the Pay button's blue was not picked: " << copied;
    }
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// A clip of the phone recorded from the Studio card: stopping exports it framed into the Videos
// folder (HEVC, as ffprobe reads it) and shows the capture thumbnail; a screenshot is saved into
// the Pictures folder, and framed at every App Store size as a store set; the clip editor opens on the
// clip, whose trimmed export at a store size is H.264 at 30 fps.
TEST_F(WindowAppOnXvfb, TheStudioRecordsAClipTakesAStillAndOpensTheEditor) {
    studioBesideThePhoneShowing("local.obrisk.testbed.Checkout");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();
    std::optional<testing::ScreenPoint> delivery = screen.waitForWord("Delivery", scratch, 60s);
    ASSERT_TRUE(delivery) << "the Checkout page is not on the screen: " << screen.lastRead();
    auto firstFile = [](const fs::path& folder, const std::string& extension) -> std::optional<fs::path> {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().extension() == extension) {
                return entry.path();
            }
        }
        return std::nullopt;
    };
    // The Studio card's own buttons, not the phone's toolbar under the picture (which has a Record
    // and a Screenshot of its own): those of the panel that holds the card's tabs, once enabled and
    // standing still (the still's preview grows the card).
    auto studioButton = [&](const std::string& name, std::chrono::milliseconds limit) {
        return testing::waitForSteadyLook(
            controls,
            [&](const testing::ControlTree& tree) -> std::optional<testing::Control> {
                const int tabs = tree.indexOf(testing::named("Tool", "filler"));
                if (tabs < 0) {
                    return std::nullopt;
                }
                return tree.find(
                    [&](const testing::Control& control) {
                        return control.name == name && control.role == "push button";
                    },
                    tree.controls[static_cast<std::size_t>(tabs)].parent);
            },
            limit);
    };

    std::optional<testing::Control> record = studioButton("Record", 30s);
    ASSERT_TRUE(record) << "no Record button in the Studio card:\n" << controls.lastRead();
    // The clip lasts from the click on Record to the one on Stop, the same button: the second click
    // comes once the capture folder exists, so the clip stays short however long a reading takes.
    screen.click(record->centre());
    const fs::path captures = home.root / "data" / "Obrisk" / "Captures";
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(captures) && !fs::is_empty(captures); }, 60s))
        << "the recording did not start";
    std::optional<testing::Control> stop = studioButton("Stop", 30s);
    ASSERT_TRUE(stop) << "Record did not become Stop:\n" << controls.lastRead();
    screen.click(*delivery); // a touch for the clip
    screen.click(stop->centre());
    const fs::path movies = home.root / "Videos" / "Obrisk Devices";
    // The export is written in place: ffprobe reads it once it is finished.
    std::optional<fs::path> clip;
    MovieProbe probe;
    EXPECT_TRUE(testing::eventually(
        [&] {
            clip = firstFile(movies, ".mov");
            return clip && (probe = MovieProbe::read(*clip)).frames > 0;
        },
        240s))
        << "no finished clip in " << movies;
    if (clip) {
        EXPECT_EQ(probe.codec, "hevc");
        EXPECT_GT(probe.duration, 0);
        EXPECT_GT(probe.height, probe.width) << "the phone stands upright in its frame";
    }
    screen.photograph(kept / "studio-thumbnail.png");

    std::optional<testing::Control> screenshot = studioButton("Screenshot", 30s);
    ASSERT_TRUE(screenshot) << "no Screenshot button in the Studio card:\n" << controls.lastRead();
    screen.click(screenshot->centre());
    const fs::path pictures = home.root / "Pictures" / "Obrisk Devices";
    std::optional<fs::path> still;
    EXPECT_TRUE(testing::eventually([&] { return (still = firstFile(pictures, ".png")).has_value(); }, 120s))
        << "no still in " << pictures;
    if (still) {
        testing::eventually([&] { return testing::pngSize(*still).first > 0; }, 30s);
        auto [width, height] = testing::pngSize(*still);
        EXPECT_GT(height, width) << "the framed still stands upright";
    }
    screen.photograph(kept / "studio-still-thumbnail.png");

    // The App Store button under the still's preview frames that still at each of the store's eight
    // screenshot sizes, one after another, and the card says so once the last is saved.
    auto storeSet = [&] {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(pictures, error)) {
            if (entry.path().filename().string().starts_with("App Store ")) {
                sizes.push_back(testing::pngSize(entry.path()));
            }
        }
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    };
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> appStoreSizes{
        {1170, 2532}, {1206, 2622}, {1242, 2208}, {1284, 2778},
        {1290, 2796}, {1320, 2868}, {2048, 2732}, {2064, 2752}};
    std::optional<testing::Control> appStore = studioButton("App Store", 60s);
    ASSERT_TRUE(appStore) << "no store buttons under the still:\n" << controls.lastRead();
    screen.click(appStore->centre());
    EXPECT_TRUE(controls.waitFor(testing::named("Saved 8 App Store sizes.", "label"), 300s))
        << "the store set was not saved:\n"
        << controls.lastRead();
    EXPECT_EQ(storeSet(), appStoreSizes) << "the store set holds " << storeSet().size() << " of its sizes";

    std::optional<testing::Control> edit = studioButton("Edit last recording", 60s);
    ASSERT_TRUE(edit) << controls.lastRead();
    screen.click(edit->centre());
    // The clip editor is a window of its own; its controls are looked for there only (the card has a
    // store size menu too).
    auto inEditor = [](const std::function<bool(const testing::Control&)>& test) {
        return [test](const testing::ControlTree& tree) -> std::optional<testing::Control> {
            int window = tree.indexOf(testing::named("Reframe", "label"));
            while (window >= 0 && tree.controls[static_cast<std::size_t>(window)].depth > 2) {
                window = tree.controls[static_cast<std::size_t>(window)].parent;
            }
            return window < 0 ? std::nullopt : tree.find(test, window);
        };
    };
    std::optional<testing::Control> trim = controls.waitForTree(inEditor(testing::named("Trim")), 60s);
    ASSERT_TRUE(trim) << "no clip editor:\n" << controls.lastRead();
    screen.photograph(kept / "studio-clip-editor.png");

    // In the editor, the kept range loses about half its length to a drag of its right handle (the
    // yellow tabs at both ends of the trim bar), the App Store's iPhone preview size is chosen, and the
    // export is H.264 at 30 fps at that size, as long as the kept range.
    std::vector<testing::ScreenPoint> handles;
    EXPECT_TRUE(testing::eventually(
        [&] {
            handles.clear();
            for (const testing::ScreenPoint& bar : screen.colourBars(255, 204, 0, 40, scratch)) {
                if (trim->contains(bar)) {
                    handles.push_back(bar);
                }
            }
            return handles.size() >= 2;
        },
        30s))
        << "no trim handles on the trim bar";
    ASSERT_GE(handles.size(), 2u);
    const testing::ScreenPoint left = handles.front();
    const testing::ScreenPoint right = handles.back();
    screen.drag(right, {(left.x + right.x) / 2, right.y});
    // The line under the bar says how much of the clip is kept.
    double keptSeconds = 0;
    double wholeSeconds = 0;
    EXPECT_TRUE(controls.waitForTree(inEditor([&](const testing::Control& control) {
                                         return std::sscanf(control.name.c_str(), "%lf s kept of %lf s",
                                                            &keptSeconds, &wholeSeconds) == 2 &&
                                                keptSeconds < wholeSeconds * 0.8;
                                     }),
                                     30s))
        << "the drag did not trim:\n"
        << controls.lastRead();
    std::optional<testing::Control> sizeMenu =
        controls.waitForTree(inEditor(testing::named("Store size")), 30s);
    ASSERT_TRUE(sizeMenu) << "no store size menu in the editor:\n" << controls.lastRead();
    screen.click(sizeMenu->centre());
    ASSERT_TRUE(testing::pressSteady(screen, testing::showing("iPhone preview", "menu item"), 30s,
                                     "store size menu's iPhone preview"));
    std::optional<testing::Control> exportButton =
        controls.waitForTree(inEditor([](const testing::Control& control) {
                                 return control.name == "Export H.264 at 30 fps" && control.is("enabled");
                             }),
                             30s);
    ASSERT_TRUE(exportButton) << "no export at the store size:\n" << controls.lastRead();
    screen.photograph(kept / "studio-clip-editor-trimmed.png");
    screen.click(exportButton->centre());
    std::optional<fs::path> exported;
    MovieProbe sized;
    EXPECT_TRUE(testing::eventually(
        [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(movies, error)) {
                if (entry.path().filename().string().find("iPhone preview 886x1920") != std::string::npos) {
                    exported = entry.path();
                }
            }
            // A movie's index is written last: ffprobe reads frames only once the export is finished.
            return exported && (sized = MovieProbe::read(*exported)).frames > 0;
        },
        240s))
        << "no export for the store size in " << movies;
    if (exported) {
        EXPECT_EQ(sized.codec, "h264");
        EXPECT_EQ(sized.frameRate, "30/1");
        EXPECT_EQ(std::make_pair(sized.width, sized.height), std::make_pair(886, 1920));
        // An export saves the project first: its trim is the range the drag kept.
        std::optional<JSONValue> project;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(captures, error)) {
            std::ifstream file(entry.path() / "project.json");
            std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            try {
                project = JSONValue::parse(text);
            } catch (...) { }
        }
        ASSERT_TRUE(project) << "no saved project in " << captures;
        auto number = [&](const char* key) {
            const JSONValue* value = (*project)[key];
            return value && value->asDouble() ? *value->asDouble() : 0.0;
        };
        const double kept = number("trimEnd") - number("trimStart");
        EXPECT_GT(kept, 0.0);
        EXPECT_LT(kept, (number("end") - number("start")) * 0.8) << "the drag did not trim";
        EXPECT_NEAR(kept, keptSeconds, 0.01) << "the editor showed another kept length";
        EXPECT_NEAR(sized.duration, kept, 0.1) << "the export is not as long as the kept range";
    }
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The Network tab beside the live phone, with the stand-in hub on the hub's port: while it waits for an
// app, the tab guides the person to this session's relay, and its "Copy step" puts the step on the
// clipboard with the relay's URL. The network demo, launched on the phone with that URL in its launch
// environment, reports the request a click on its button in the phone's picture makes: its row shows in
// the tab with its status, the row opens its detail, and "Copy as cURL" copies a command that makes the
// same request. The guide, the list and the detail are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(WindowAppOnXvfb, TheNetworkTabGuidesToTheRelayAndListsTheDemosRequest) {
    testing::CaptureHubOnItsPort hub;
    if (hub.taken()) {
        GTEST_SKIP() << "something else listens on 127.0.0.1:8989, the capture hub's port";
    }
    ASSERT_TRUE(hub.started()) << hub.printed();
    if (!screen.clipboardReadable()) {
        GTEST_SKIP() << "xclip is needed to read what the tab copies";
    }
    cardBesideThePhone("network", R"("devicePaneTab.network": "network", )");
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    const fs::path kept = keptFolder();
    const testing::AccessibilityTree& controls = screen.controls();

    ASSERT_TRUE(controls.waitFor(testing::showing("this session's relay", "label"), 90s))
        << "the tab shows no guide:\n"
        << controls.lastRead();
    // The guide slides in under the waiting message: its copy button is pressed once it stands still.
    std::optional<testing::Control> copyStep =
        testing::waitForSteady(controls, testing::named("Copy step", "push button"), 30s);
    ASSERT_TRUE(copyStep) << controls.lastRead();
    screen.photograph(kept / "window-simulator-network-guide.png");
    screen.click(copyStep->centre());
    const std::string marker = "--bridge-url ";
    std::string step;
    ASSERT_TRUE(testing::eventually(
        [&] { return (step = screen.clipboard()).find(marker) != std::string::npos; }, 20s))
        << "the clipboard holds " << step;
    const std::string relay = step.substr(step.find(marker) + marker.size());
    ASSERT_EQ(relay.rfind("ws://127.0.0.1:", 0), 0u) << relay;
    EXPECT_TRUE(controls.waitFor(testing::named("Copied", "push button"), 30s)) << controls.lastRead();
    EXPECT_TRUE(controls.find(testing::named(relay, "label"))) << "the guide shows another relay:\n"
                                                               << controls.lastRead();

    // The person's own launch of the app, as the guide's step sets it up.
    std::vector<std::string> launching = environment;
    launching.push_back("SIMCTL_CHILD_SKARVO_BRIDGE_URL=" + relay);
    testing::ChildResult launched =
        testing::runChild((obrisk::testbed::TestbedHarness::developerFolder() / "usr/bin/simctl").string(),
                          {"launch", phone.udid, "local.obrisk.testbed.network"}, {}, &launching);
    ASSERT_EQ(launched.status, 0) << launched.out << launched.err;
    testing::openTheDemosRequest(screen, scratch, kept, "window-simulator-network");

    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

} // namespace
} // namespace obrisk
