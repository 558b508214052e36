// The window's live panel and the browser page the Help menu opens, over the live testbed phone on a
// real X server (Xvfb): the person's browser watches the phone and, once the person allows it in the
// window, drives it; sharing on the network serves pages on other machines until it is turned off; and
// the app quits in order with all of it in use. The app goes on serving agents throughout.

#include "App/Web/WebPreview.h"
#include "BoundedWait.h"
#include "ControlPresses.h"
#include "OnPath.h"
#include "Runtime/JSONValue.h"
#include "ShellSession.h"
#include "WindowAppOnXvfb.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

// The live panel of the testbed phone opens under its pill before the phone's frame rate and host
// cost have been read; the Frame rate, CPU, Memory and Network tiles come over the next seconds. Copy
// Diagnostics stays where the panel opened with it (a click aimed at it never lands on a tile that moved
// there), and the panel ends inside the main window.
// The full window's Agents pane in its tool column: each install command shows all of its lines
// (a command wrapped at the column's width keeps its second line in its box), as the copy button
// copies it with the tools' full paths.
TEST_F(WindowAppOnScreen, TheFullWindowsAgentsPaneShowsEveryLineOfEachCommand) {
    cardBesideThePhone("agents"); // the full window takes the open card into its tool column
    auto started = launchWithTheKeyboard();
    ASSERT_TRUE(started);
    screen.keys("ctrl+alt+2");
    const testing::AccessibilityTree& controls = screen.controls();
    ASSERT_TRUE(controls.waitFor(testing::named("Help", "menu item"), 30s)) << "no full window:\n"
                                                                            << controls.lastRead();
    ASSERT_TRUE(testing::waitForSteady(controls, testing::named("Back to tools"), 30s))
        << "the Agents pane is not in the tool column:\n"
        << controls.lastRead();
    ASSERT_TRUE(controls.waitFor(testing::named("Connect an agent", "label"), 30s)) << controls.lastRead();
    // Every line of each command is drawn where it stands: a line placed below the room its
    // command was given is cut away on screen (the accessibility tree still lists it), so its
    // letters are looked for in the screen's pixels.
    auto inkIn = [&](const testing::Control& line) {
        std::optional<BGRAImage> picture = screen.grab(scratch);
        int dark = 0;
        for (int y = line.y; picture && y < line.y + line.height; ++y) {
            for (int x = line.x; x < line.x + line.width; ++x) {
                const std::uint8_t* pixel = &picture->pixels[(static_cast<std::size_t>(y) * picture->width +
                                                              static_cast<std::size_t>(x)) *
                                                             4];
                dark += pixel[0] < 110 && pixel[1] < 110 && pixel[2] < 110 ? 1 : 0;
            }
        }
        return dark;
    };
    // Each shown command as the lines it is broken into at the column's width (wherever it breaks):
    // consecutive labels whose words make up the whole command.
    auto linesOf = [](const std::string& command) {
        return [command](const testing::ControlTree& tree) -> std::optional<std::vector<testing::Control>> {
            for (std::size_t first = 0; first < tree.controls.size(); ++first) {
                std::vector<testing::Control> run;
                std::string joined;
                for (std::size_t i = first; i < tree.controls.size() && joined.size() < command.size(); ++i) {
                    const testing::Control& control = tree.controls[i];
                    if (control.role != "label" || control.name.empty()) {
                        break;
                    }
                    joined += (joined.empty() ? "" : " ") + control.name;
                    run.push_back(control);
                }
                if (joined == command) {
                    return run;
                }
            }
            return std::nullopt;
        };
    };
    for (const std::string& command :
         {"obrisk-devices install --global", "claude mcp add obrisk -- mcp", "codex mcp add obrisk -- mcp",
          "obrisk-devices install --global --cursor"}) {
        std::optional<std::vector<testing::Control>> lines = controls.waitForTree(linesOf(command), 30s);
        ASSERT_TRUE(lines) << "no lines make up \"" << command << "\":\n" << controls.lastRead();
        for (const testing::Control& line : *lines) {
            EXPECT_TRUE(testing::eventually([&] { return inkIn(line) > 20; }, 30s))
                << "the line \"" << line.name << "\" of \"" << command << "\" is not drawn at " << line.x
                << "," << line.y;
        }
    }
    screen.photograph(keptFolder() / "window-full-agents-pane.png");
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

// The live panel keeps no room for tiles still to come: it grows as the host cost tiles arrive,
// Copy Diagnostics moving down with it, and stays inside the main window.
TEST_F(WindowAppOnScreen, TheLivePanelGrowsWithItsTilesAndStaysInsideTheMainWindow) {
    auto started = launchShowingThePhone();
    ASSERT_TRUE(started);
    ASSERT_TRUE(openLivePanel());
    const testing::AccessibilityTree& controls = screen.controls();
    // What the panel holds named `name`: looked for under the panel of the Copy button only (the
    // toolbar has a Network button of its own).
    auto inPanel = [](const std::string& name) {
        return [name](const testing::ControlTree& tree) -> std::optional<testing::Control> {
            const int copy = tree.indexOf(testing::named("Copy Diagnostics", "push button"));
            return copy < 0 ? std::nullopt
                            : tree.find(testing::named(name),
                                        tree.controls[static_cast<std::size_t>(copy)].parent);
        };
    };
    // The button as the panel first shows it, and whether the Network tile was already there then: on
    // a busy machine it can come before the first reading, and then there is no growth left to see.
    auto first = controls.waitForTree(
        [&](const testing::ControlTree& tree)
            -> std::optional<std::pair<testing::Control, std::optional<testing::Control>>> {
            std::optional<testing::Control> copy = inPanel("Copy Diagnostics")(tree);
            if (!copy) {
                return std::nullopt;
            }
            return std::make_pair(*copy, inPanel("Network")(tree));
        },
        30s);
    ASSERT_TRUE(first) << controls.lastRead();
    const testing::Control opened = first->first;
    const bool tileCameFirst = first->second.has_value();
    std::optional<testing::Control> network = controls.waitForTree(inPanel("Network"), 60s);
    ASSERT_TRUE(network) << "no Network tile came:\n" << controls.lastRead();
    std::optional<testing::Control> now = controls.waitForTree(inPanel("Copy Diagnostics"), 30s);
    ASSERT_TRUE(now) << controls.lastRead();
    if (!tileCameFirst) {
        EXPECT_GT(now->y, opened.y) << "the tiles that came found their room kept before they came";
    }
    EXPECT_GE(now->y, network->y + network->height) << "Copy Diagnostics sits below the tiles";
    std::optional<testing::Control> window = controls.waitFor(
        [](const testing::Control& control) {
            return control.role != "application" && control.name == "Obrisk Devices" && control.width > 0;
        },
        30s);
    ASSERT_TRUE(window) << controls.lastRead();
    EXPECT_LE(now->y + now->height, window->y + window->height) << "the panel runs below the main window";
    screen.photograph(keptFolder() / "window-live-panel.png");
    EXPECT_EQ(quitWith(*started, SIGINT), 0) << log;
}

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

// Whether the testbed phone's screen holds `part` in any text, as its accessibility says.
bool phoneShows(const TestbedDevice& phone, std::string_view part) {
    return phoneTextPasses(phone,
                           [part](const std::string& text) { return text.find(part) != std::string::npos; });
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

} // namespace
} // namespace obrisk
