// An agent drives the testbed Android device from outside: the app's model and control socket run in
// this process with a person who allows the agent, the built obrisk-devices runs as a process of its
// own, and the app reaches the phone through the real debug bridge and the on-device agent. The
// session opens the phone (the person is asked once), reads the screen, taps the notes app by its
// label, types into its title and its body by their labels and reads both back, scrolls the catalogue to a
// row below the fold, takes screenshots upright and turned, and closes, leaving nothing on the phone. The
// headless app, with nobody to ask, refuses an agent the phone. The window's Debug card shows the
// phone's log lines and stops asking for them while the window is hidden. The six web tools read the
// phone's browser and its app's web view, through the tool and through the tool server. The Network
// tab lists the request the phone's network demo makes and shows its detail. The window app quits
// in seconds while the phone's UI helper hangs or an agent's help request waits.

#include "AdbdBridge.h"
#include "AdbdHarness.h"
#include "AgentHome.h"
#include "ApkManifest.h"
#include "App/Shared/PoolClaims.h"
#include "AppsCardOnScreen.h"
#include "ChildOutput.h"
#include "ControlPresses.h"
#include "HostedAgentApp.h"
#include "LoopbackPages.h"
#include "MovieProbe.h"
#include "NetworkTabOnScreen.h"
#include "OnPath.h"
#include "Runtime/JSONValue.h"
#include "ShellSession.h"
#include "SpawnedChild.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::centreY;
using testing::eventually;
using testing::ShellSession;
using testing::shown;
using Milliseconds = std::chrono::duration<double, std::milli>;

std::string bin(const std::string& name) {
    return std::string(OBRISK_BIN_DIR) + "/" + name;
}

fs::path standInSDK(const fs::path& root) {
    const fs::path tools = root / "sdk" / "platform-tools";
    fs::create_directories(tools);
    fs::create_directory_symlink(fs::path(OBRISK_BIN_DIR).parent_path() / "testbed/Android/Sdk/build-tools",
                                 root / "sdk" / "build-tools");
    return tools;
}

// One testbed Android device and one home for every test of this process (the app reads its folders
// and tools once per process); each test hosts its own app.
struct AndroidRoad : ::testing::Test {
    struct Shared {
        testing::AgentHome home;
        testbed::AdbdHarness device{"TBE2E" + std::to_string(::getpid())};
        // The bridge sits in an SDK whose build tools are the stand-in SDK's, as a build's package
        // check reads them beside the bridge.
        fs::path adb = testbed::bridgeScript(device, standInSDK(home.root));
        // The Apps card reads a package's icon with the build tools' aapt2, the stand-in SDK's.
        std::vector<std::string> environment = home.environment(
            {{"OBRISK_ADB", adb.string()},
             {"OBRISK_AAPT2", (home.root / "sdk" / "build-tools" / "debian" / "aapt2").string()}});
    };
    static inline Shared* shared = nullptr;

    static void SetUpTestSuite() {
        shared = new Shared;
        testing::setHome(shared->environment);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    testbed::AdbdHarness& device = shared->device;
    testing::AgentHome& home = shared->home;
    std::vector<std::string>& environment = shared->environment;
    // The app names a phone by its own serial, whichever transport reaches it.
    const std::string id = "android:" + device.serial();

    testing::ChildResult client(const std::vector<std::string>& arguments) {
        return testing::runChild(bin("obrisk-devices"), arguments, {}, &environment);
    }
    std::string shell(const std::string& command) {
        return device.adb({"-s", device.token(), "shell", command}).out;
    }
    // The package of the app in front, as the phone's window manager says.
    std::string frontmost() { return shell("dumpsys window"); }
    // The app's environment with the virtual screen's display.
    std::vector<std::string> windowEnvironment(const testing::XvfbScreen& screen) const {
        std::vector<std::string> shown = environment;
        for (const std::string& entry : screen.appEnvironment()) {
            shown.push_back(entry);
        }
        return shown;
    }
    // Whether the app's list of devices shows the phone.
    bool listed() {
        testing::ChildResult devices = client({"list"});
        return devices.status == 0 && devices.out.find(id) != std::string::npos;
    }
};

TEST_F(AndroidRoad, AnAgentDrivesThePhoneThroughTheAppTheBridgeAndTheAgent) {
    testing::HostedAgentApp app(testing::useBuiltAgentFiles);
    ASSERT_TRUE(eventually([&] { return listed(); }, 60s)) << client({"list"}).out;

    ShellSession agent(id, environment);
    // A text snapshot's answer ends with the status bar's signal line.
    auto snapshot = [&] { return agent.ask("snapshot --format text", "signal strength"); };
    // What an agent waits for before acting on it: the phone's tree shows `selector` (tool arguments).
    auto waitFor = [&](const std::string& selector) {
        auto shows = agent.ask("wait " + selector + " --timeoutMs 60000", "\"matched\":true");
        EXPECT_TRUE(shows.holds) << shown(shows);
    };
    // The home screen, read as the element tree once the launcher shows: the notes app's icon is
    // there by its label.
    waitFor("--selector.text Notes");
    auto launcher = snapshot();
    EXPECT_NE(launcher.out.find("\"Notes\""), std::string::npos) << shown(launcher);
    EXPECT_EQ(app.person().asked().size(), 1u) << "the person is asked once for the phone";
    // An agent's request for help reaches the person at the window, who answers it.
    auto helped = agent.ask("request_person --message Unlock", "\n");
    EXPECT_NE(helped.out.find("\"answered\":true"), std::string::npos) << shown(helped);
    EXPECT_EQ(app.person().asked().size(), 2u);

    auto tapped = agent.ask("tap --selector.text Notes", "\n");
    EXPECT_TRUE(tapped.holds) << shown(tapped);
    EXPECT_TRUE(eventually([&] {
        return frontmost().find("local.obrisk.testbed.notes") != std::string::npos;
    })) << frontmost();

    // Typing into a field by its label: the tap that gives it the focus reaches the phone through
    // the agent and the text through the UI helper, and the text still lands in that field.
    auto fieldLine = [](const std::string& tree, const std::string& id) {
        std::size_t at = tree.find(id + " ");
        return at == std::string::npos ? std::string() : tree.substr(at, tree.find('\n', at) - at);
    };
    const std::string note = "Milk and eggs";
    waitFor("--selector.text Title");
    auto typed = agent.ask("type --selector.text Title --text \"" + note + "\"", "\n");
    EXPECT_TRUE(typed.holds) << shown(typed);
    // The text comes through the UI helper after the type's answer: the field holds it once the
    // phone has taken it.
    waitFor("--selector.id notes.title --selector.text \"" + note + "\"");
    auto reread = snapshot();
    EXPECT_EQ(fieldLine(reread.out, "#notes.title"), "#notes.title =" + note + " @0.50,0.21 focused")
        << "the typed text is the title's value in the next snapshot: " << shown(reread);
    auto body = agent.ask("type --selector.id notes.body --text Bread", "\n");
    EXPECT_TRUE(body.holds) << shown(body);
    waitFor("--selector.id notes.body --selector.text Bread");
    auto both = snapshot();
    EXPECT_EQ(fieldLine(both.out, "#notes.title"), "#notes.title =" + note + " @0.50,0.21") << shown(both);
    EXPECT_TRUE(fieldLine(both.out, "#notes.body").starts_with("#notes.body =Bread @")) << shown(both);

    agent.ask("press --key home", "\n");
    waitFor("--selector.text Catalogue");
    // A recording of the home screen, which stays as it is: the phone's encoder repeats its picture,
    // so the movie holds it from the start to the stop, as ffprobe reads it.
    const fs::path movie = home.root / "android-still.mp4";
    using Clock = std::chrono::steady_clock;
    const auto asked = Clock::now();
    auto recording = agent.ask("record_start --path " + movie.string(), "\n");
    const auto answered = Clock::now();
    EXPECT_TRUE(recording.err.empty()) << shown(recording);
    auto waited = agent.ask("wait --selector.text \"Nothing like this\" --timeoutMs 2000", "within 2000 ms");
    EXPECT_NE(waited.err.find("within 2000 ms"), std::string::npos) << shown(waited);
    const auto ending = Clock::now();
    auto stopped = agent.ask("record_stop", movie.string());
    const auto ended = Clock::now();
    EXPECT_TRUE(stopped.holds) << shown(stopped);
    auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    MovieProbe probe = MovieProbe::read(movie);
    EXPECT_EQ(probe.codec, "h264");
    // The movie begins with the key frame the start asks for, which the next repeat brings, and its
    // last picture lasts until the stop. The movie keeps the phone's own times, and the key frame is
    // stamped when the phone encodes it, before its larger bytes cross the link: on a busy machine that
    // crossing can take a tenth of a second or two longer than the last small picture's.
    EXPECT_GE(probe.duration, seconds(answered, ending) - 0.25);
    EXPECT_LE(probe.duration, seconds(asked, ended) + 0.25);

    // The catalogue's rows below the fold come into view by scrolling.
    auto catalogue = agent.ask("tap --selector.text Catalogue", "\n");
    EXPECT_TRUE(catalogue.holds) << shown(catalogue);
    EXPECT_TRUE(eventually([&] { return frontmost().find("Catalogue") != std::string::npos; }))
        << frontmost();
    // The phone's tree clips a row below the fold to the screen's bottom edge.
    waitFor("--selector.text \"Item 40\"");
    auto before = snapshot();
    EXPECT_GE(centreY(before.out, "Item 40"), 1.0) << "row 40 starts below the fold: " << shown(before);
    auto scrolled = agent.ask("scroll_to --selector.text \"Item 40\"", "\n");
    EXPECT_NE(scrolled.out.find("\"found\":true"), std::string::npos) << shown(scrolled);
    auto after = snapshot();
    double shownAt = centreY(after.out, "Item 40");
    EXPECT_TRUE(shownAt > 0.0 && shownAt < 1.0)
        << "row 40 is on screen at " << shownAt << ": " << shown(after) << "\nscroll: " << shown(scrolled);

    fs::path upright = home.root / "android-upright.png";
    auto shot = agent.ask("screenshot --format png --out " + upright.string(), upright.string());
    EXPECT_TRUE(shot.holds) << shown(shot);
    auto [width, height] = testing::pngSize(upright);
    EXPECT_GT(width, 0u);
    EXPECT_GT(height, width) << "upright, the phone's picture is taller than wide";

    auto rotated = agent.ask("orientation --orientation landscapeLeft", "\n");
    EXPECT_TRUE(rotated.holds) << shown(rotated);
    fs::path sideways = home.root / "android-sideways.png";
    EXPECT_TRUE(eventually([&] {
        agent.ask("screenshot --format png --out " + sideways.string(), sideways.string());
        auto [wide, high] = testing::pngSize(sideways);
        return wide > high && high > 0;
    })) << "the picture turns with the phone";

    auto closed = agent.ask("close", "\n");
    EXPECT_TRUE(closed.err.empty()) << shown(closed);
    EXPECT_EQ(agent.end(), agent.expectedStatus());
    EXPECT_TRUE(eventually([&] { return PoolClaims::read(home.store()).empty(); }))
        << "the closed session's reservation is let go";
    // The session's end leaves nothing on the phone: no agent, no forward, no session folder.
    EXPECT_TRUE(eventually([&] { return shell("pgrep -f -- --sid=").empty(); }))
        << shell("pgrep -fl -- --sid=");
    EXPECT_EQ(device.adb({"forward", "--list"}).out.find("obrisk_"), std::string::npos);
    EXPECT_EQ(shell("ls -d /data/local/tmp/obrisk-*"), "");
}

// An agent builds the fixture Gradle project for the phone: the person allows it (the project is in
// no folder they added for builds), the app runs its wrapper, checks the package it made, installs
// and launches it, and the phone shows it in front. A module the project lacks is answered as a
// failure of detection, with the modules it has.
TEST_F(AndroidRoad, AnAgentBuildsTheGradleProjectAndThePhoneShowsTheApp) {
    const fs::path project = home.root / "GradleShop";
    fs::remove_all(project);
    fs::copy(fs::path(OBRISK_SOURCE_DIR) / "tests/DeviceManagement/fixtures/GradleShop", project,
             fs::copy_options::recursive);
    testing::HostedAgentApp app(testing::useBuiltAgentFiles);
    ASSERT_TRUE(eventually([&] { return listed(); }, 60s)) << client({"list"}).out;

    ShellSession agent(id, environment);
    auto unknown = agent.ask("build_run --app com.example.shop --module :tv --project " + project.string(),
                             "\"status\"");
    EXPECT_NE(unknown.out.find("\"stage\":\"detect\""), std::string::npos) << shown(unknown);
    EXPECT_NE(unknown.out.find(":tv is not an Android application module here."), std::string::npos)
        << shown(unknown);
    EXPECT_NE(unknown.out.find("\"modules\":[\":app\"]"), std::string::npos) << shown(unknown);

    auto built = agent.ask("build_run --app com.example.shop --project " + project.string(), "\"status\"");
    EXPECT_NE(built.out.find("\"status\":\"done\""), std::string::npos) << shown(built);
    EXPECT_NE(built.out.find("app-debug.apk"), std::string::npos) << shown(built);
    EXPECT_NE(shell("pm list packages").find("package:com.example.shop"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return frontmost().find("com.example.shop") != std::string::npos; }))
        << frontmost();
    // The project lies in no folder the person added for builds: each build was asked about.
    const std::vector<std::string> asked = app.person().asked();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const std::string& title) {
                                return title.find("build and run a project on") != std::string::npos;
                            }),
              2);

    EXPECT_TRUE(agent.ask("close", "\n").err.empty());
    EXPECT_EQ(agent.end(), 0);
    shell("pm uninstall com.example.shop");
}

// An agent reads the phone's web pages with the six web tools: the browser's tabs and the web view of
// the phone's web-view app, pages served by the test's own loopback server. It opens a page (an
// address holding the shell's quote and command characters reaches the browser unchanged), reads its
// console after a cursor and its requests (as the server saw them), evaluates a value, NaN, a throw
// and a promise that never settles, and saves its picture and the whole page to files (a link in
// the way is refused, a regular file replaced). A fifth attached tab lets the oldest of four go: its
// journal starts again. Then each tool once through the tool server with the official client; at
// the app's end no forward to a page inspector is left.
TEST_F(AndroidRoad, AnAgentReadsTheBrowsersAndTheWebViewsPagesWithTheSixWebTools) {
    if (!fs::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "no Chromium here";
    }
    const std::string tall = "<body style=\"margin:0\"><div style=\"height:3000px;background:"
                             "linear-gradient(#fc0,#06c)\">Shop</div>";
    testing::LoopbackPages site({
        {"/shop",
         {"text/html", "<title>Shop</title>" + tall + "<script>console.info('shop loaded')</script>"}},
        {"/api/items", {"application/json", R"({"items":["tea","rice"]})"}},
        {"/quoted", {"text/html", "<title>Quoted</title>"}},
        {"/tab", {"text/html", "<title>Tab</title>"}},
        {"/webview", {"text/html", "<title>Shelf</title><h1>Shelf</h1>"}},
        // The browser asks for the site's icon some time after a page loads: found, it adds no
        // failed request and no console error to what the agent reads after a cursor.
        {"/favicon.ico", {"image/x-icon", ""}},
    });
    ASSERT_NE(site.port(), 0);
    auto forwards = [&] { return device.adb({"forward", "--list"}).out; };
    auto stopBrowsers = [&] {
        shell("am force-stop com.android.chrome");
        shell("am force-stop local.obrisk.testbed.webview");
    };
    stopBrowsers();
    auto started =
        device.adb({"-s", device.token(), "shell",
                    "am start -n local.obrisk.testbed.webview/.MainActivity -d " + site.url("/webview")});
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    const fs::path pictures = home.root / "web";
    fs::create_directories(pictures);
    {
        testing::HostedAgentApp app(testing::useBuiltAgentFiles);
        ASSERT_TRUE(eventually([&] { return listed(); }, 60s)) << client({"list"}).out;
        ShellSession agent(id, environment);
        // One line's answer, read as JSON (null when it is not).
        auto asked = [&](const std::string& line, JSONValue* into = nullptr) {
            auto answer = agent.ask(line, "\n");
            if (into) {
                try {
                    *into = JSONValue::parse(answer.out);
                } catch (const JSONParseError&) {
                    *into = JSONValue();
                }
            }
            return answer;
        };
        auto text = [](const JSONValue& value, std::string_view key) {
            const JSONValue* member = value[key];
            return member && member->asString() ? *member->asString() : std::string();
        };
        auto number = [](const JSONValue& value, std::string_view key) {
            const JSONValue* member = value[key];
            return member && member->asInt() ? *member->asInt() : std::int64_t(-1);
        };
        auto list = [](const JSONValue& value, std::string_view key) {
            const JSONValue* member = value[key];
            return member && member->asArray() ? *member->asArray() : JSONArray{};
        };
        // The first page whose address starts with `url` (the browser may escape what follows).
        auto pageOf = [&](const JSONArray& pages, const std::string& url) {
            for (const auto& page : pages) {
                if (text(page, "url").starts_with(url)) {
                    return text(page, "pageId");
                }
            }
            return std::string();
        };

        // The first address starts the browser; the answer lists its pages.
        JSONValue opened;
        auto open = asked("web_open --url " + site.url("/shop"), &opened);
        EXPECT_FALSE(list(opened, "pages").empty()) << shown(open);

        // The browser's tab and the web view's page, each once it has read its title.
        JSONValue listing;
        std::string titles;
        EXPECT_TRUE(eventually(
            [&] {
                asked("web_pages", &listing);
                titles.clear();
                for (const auto& page : list(listing, "pages")) {
                    titles +=
                        text(page, "kind") + " " + text(page, "browser") + " " + text(page, "title") + "\n";
                }
                return titles.find("page Chrome Shop\n") != std::string::npos &&
                       titles.find("webview local.obrisk.testbed.webview Shelf\n") != std::string::npos;
            },
            30s))
            << titles;
        const std::string shop = pageOf(list(listing, "pages"), site.url("/shop"));
        ASSERT_FALSE(shop.empty()) << listing.encoded();
        const std::string webView = pageOf(list(listing, "pages"), site.url("/webview"));
        EXPECT_TRUE(webView.starts_with("webview_devtools_remote_")) << webView;

        // The console after a cursor: only what came later, in order.
        JSONValue before, after, value;
        asked("web_console --pageId " + shop, &before);
        const auto cursor = number(before, "cursor");
        ASSERT_GE(cursor, 0) << before.encoded();
        asked("web_eval --pageId " + shop +
                  " --expression \"console.log('after the cursor'); console.warn('and a warning'); 6*7\"",
              &value);
        EXPECT_EQ(value.encoded(), R"({"type":"number","value":42})");
        std::string lines;
        EXPECT_TRUE(eventually(
            [&] {
                asked("web_console --pageId " + shop + " --cursor " + std::to_string(cursor), &after);
                lines.clear();
                for (const auto& entry : list(after, "entries")) {
                    lines += text(entry, "level") + " " + text(entry, "text") + "\n";
                }
                return lines == "info after the cursor\nwarning and a warning\n";
            },
            10s))
            << lines;

        // Values, a throw and a promise that never settles.
        asked("web_eval --pageId " + shop + " --expression 0/0", &value);
        EXPECT_EQ(value.encoded(), R"({"type":"number","value":"NaN"})");
        auto thrown = asked("web_eval --pageId " + shop + " --expression \"throw new Error('boom')\"");
        EXPECT_NE(thrown.err.find("The page threw: "), std::string::npos) << shown(thrown);
        EXPECT_NE(thrown.err.find("boom"), std::string::npos) << shown(thrown);
        auto waited =
            asked("web_eval --pageId " + shop + " --expression \"new Promise(() => {})\" --timeoutMs 300");
        EXPECT_NE(waited.err.find("The page didn't answer Runtime.evaluate in time."), std::string::npos)
            << shown(waited);

        // The page's requests, as the server saw them, each finished with its duration: the page
        // never reads the bodies, which the server marks as not to be kept, so the browser reports
        // no end for them; their announced bytes all arrived.
        asked("web_eval --pageId " + shop +
                  " --expression \"Promise.all([fetch('/api/items'), fetch('/missing')])"
                  ".then((all) => all.map((r) => r.status).join())\"",
              &value);
        EXPECT_EQ(value.encoded(), R"({"type":"string","value":"200,404"})");
        JSONValue network;
        std::string requests;
        EXPECT_TRUE(eventually(
            [&] {
                asked("web_network --pageId " + shop, &network);
                requests.clear();
                for (const auto& request : list(network, "requests")) {
                    requests += text(request, "method") + " " + text(request, "url") + " " +
                                std::to_string(number(request, "status")) +
                                (request["pending"]           ? " pending"
                                 : number(request, "ms") >= 0 ? " timed"
                                                              : "") +
                                "\n";
                }
                return requests.find("GET " + site.url("/api/items") + " 200 timed\n") != std::string::npos &&
                       requests.find("GET " + site.url("/missing") + " 404 timed\n") != std::string::npos;
            },
            10s))
            << requests;
        const JSONValue* summary = network["summary"];
        EXPECT_EQ(summary ? number(*summary, "pending") : -1, 0) << network.encoded();
        const auto served = site.asked();
        for (const char* line : {"GET /api/items HTTP/1.1", "GET /missing HTTP/1.1"}) {
            EXPECT_NE(std::find(served.begin(), served.end(), line), served.end()) << line;
        }
        JSONValue failed;
        asked("web_network --pageId " + shop + " --failedOnly", &failed);
        ASSERT_EQ(list(failed, "requests").size(), 1u) << failed.encoded();
        EXPECT_EQ(text(list(failed, "requests")[0], "url"), site.url("/missing"));

        // Pictures to files: a regular file is replaced, a link in the way refused.
        const fs::path shot = pictures / "shop.png", full = pictures / "shop-full.png";
        std::ofstream(shot) << "an older picture";
        auto drawn = asked("web_screenshot --pageId " + shop + " --format png --path " + shot.string() +
                           " --out " + (pictures / "shop-out.png").string());
        EXPECT_TRUE(drawn.err.empty()) << shown(drawn);
        const auto [width, height] = testing::pngSize(shot);
        EXPECT_GT(width, 0u) << shown(drawn);
        EXPECT_EQ(testing::pngSize(pictures / "shop-out.png"), std::make_pair(width, height));
        auto whole = asked("web_screenshot --pageId " + shop + " --format png --fullPage --path " +
                           full.string() + " --out " + (pictures / "shop-full-out.png").string());
        EXPECT_TRUE(whole.err.empty()) << shown(whole);
        EXPECT_GT(testing::pngSize(full).second, 2 * height) << "the whole 3000-pixel page";
        const fs::path kept = pictures / "kept.txt", link = pictures / "link.png";
        std::ofstream(kept) << "kept";
        fs::create_symlink(kept, link);
        auto refused = asked("web_screenshot --pageId " + shop + " --format png --path " + link.string() +
                             " --out " + (pictures / "refused-out.png").string());
        EXPECT_NE(refused.err.find("is not a regular file"), std::string::npos) << shown(refused);
        EXPECT_TRUE(fs::is_symlink(link));
        std::ifstream keptFile(kept);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptFile), std::istreambuf_iterator<char>()),
                  "kept");

        // The shell's quote and command characters reach the browser as they were typed: nothing ran.
        const std::string quoted = site.url("/quoted?q=it's;$(id)");
        auto typed = asked("web_open --url \"" + quoted + "\"", &opened);
        EXPECT_TRUE(typed.err.empty()) << shown(typed);
        std::string reached;
        EXPECT_TRUE(eventually(
            [&] {
                for (std::string line : site.asked()) {
                    if (line.starts_with("GET /quoted")) {
                        for (std::size_t at; (at = line.find("%27")) != std::string::npos;) {
                            line.replace(at, 3, "'");
                        }
                        reached = line;
                    }
                }
                return !reached.empty();
            },
            10s));
        EXPECT_EQ(reached, "GET /quoted?q=it's;$(id) HTTP/1.1");

        // Five tabs attached: the oldest of four connections goes, and its journal starts again.
        for (int n = 3; n <= 5; ++n) {
            asked("web_open --url " + site.url("/tab?n=" + std::to_string(n)));
        }
        std::vector<std::string> tabs;
        EXPECT_TRUE(eventually(
            [&] {
                asked("web_pages", &listing);
                tabs.clear();
                for (const std::string path : {"/quoted", "/tab?n=3", "/tab?n=4", "/tab?n=5"}) {
                    if (auto tab = pageOf(list(listing, "pages"), site.url(path)); !tab.empty()) {
                        tabs.push_back(tab);
                    }
                }
                return tabs.size() == 4;
            },
            20s))
            << listing.encoded();
        ASSERT_EQ(tabs.size(), 4u);
        asked("web_eval --pageId " + tabs[0] + " --expression \"fetch('/api/items').then((r) => r.status)\"",
              &value);
        EXPECT_EQ(value.encoded(), R"({"type":"number","value":200})");
        for (std::size_t i = 1; i < tabs.size(); ++i) {
            asked("web_network --pageId " + tabs[i] + " --limit 0");
        }
        auto held = [&](const std::string& page) {
            JSONValue read;
            asked("web_network --pageId " + page + " --limit 0", &read);
            const JSONValue* summary = read["summary"];
            return summary ? number(*summary, "requests") : std::int64_t(-1);
        };
        EXPECT_GE(held(tabs[0]), 1) << "the second oldest stays attached";
        EXPECT_EQ(held(shop), 0) << "the oldest was let go: a new journal";

        // The web view's page answers like a tab.
        asked("web_eval --pageId " + webView + " --expression \"document.querySelector('h1').textContent\"",
              &value);
        EXPECT_EQ(value.encoded(), R"({"type":"string","value":"Shelf"})");
        EXPECT_EQ(agent.end(), 1) << "the throw, the time-out and the link failed their lines";

        // The same tools once each through the tool server.
        const std::string node = testing::onPath("node");
        const fs::path modules = fs::path(OBRISK_SOURCE_DIR) / "tests" / "node_modules";
        if (!node.empty() && fs::exists(modules / "@modelcontextprotocol" / "sdk")) {
            testing::ChildResult walked =
                testing::runChild(node,
                                  {(fs::path(OBRISK_SOURCE_DIR) / "tests/e2e/mcp-web.mjs").string(),
                                   bin("mcp"), id, site.url("/tab?n=mcp")},
                                  {}, &environment, std::chrono::minutes(3));
            ASSERT_EQ(walked.status, 0) << walked.out << walked.err;
            const JSONValue seen = JSONValue::parse(walked.out);
            auto step = [&](const char* name) {
                const JSONValue* entry = seen[name];
                return entry ? *entry : JSONValue();
            };
            for (const char* name : {"pages", "open", "eval", "console", "network", "screenshot"}) {
                const JSONValue entry = step(name);
                const JSONValue* flag = entry["failed"];
                EXPECT_EQ(flag ? flag->asBool() : std::nullopt, std::optional<bool>(false))
                    << name << ": " << entry.encoded();
            }
            EXPECT_NE(text(step("pages"), "text").find("Shelf"), std::string::npos);
            EXPECT_NE(text(step("eval"), "text").find("200"), std::string::npos);
            EXPECT_NE(text(step("console"), "text").find("through the tool server"), std::string::npos);
            // The tool server keeps the phone open across its calls: the request the evaluation
            // made is in the page's journal when the next call reads it, with its summary.
            EXPECT_NE(text(step("network"), "text").find(site.url("/tab?n=mcp")), std::string::npos)
                << text(step("network"), "text");
            EXPECT_NE(text(step("network"), "text").find(site.url("/api/items")), std::string::npos)
                << text(step("network"), "text");
            EXPECT_NE(text(step("network"), "text").find("\"summary\""), std::string::npos);
            EXPECT_EQ(text(step("screenshot"), "mimeType"), "image/png");
        } else {
            ADD_FAILURE() << "node and the tool server's client package are needed: run npm ci --prefix "
                          << OBRISK_SOURCE_DIR << "/tests";
        }
    }
    // The app's end removed every forward it made to a page inspector.
    EXPECT_EQ(forwards().find("_devtools_remote"), std::string::npos) << forwards();
    stopBrowsers();
}

// The app started headless for agents has nobody to ask about a physical phone, and refuses.
TEST_F(AndroidRoad, TheHeadlessAppRefusesAnAgentThePhone) {
    testing::SpawnedChild app(bin("ObriskDevices"), {"--agent"}, {.environment = environment, .error = true});
    std::string log;
    ASSERT_TRUE(testing::readUntil(app.error(), log, "Launched headless for agents", 60s)) << log;
    ASSERT_TRUE(eventually([&] { return listed(); }, 60s)) << client({"list"}).out << log;

    testing::ChildResult tapped = client({"tap", id, "--x", "0.5", "--y", "0.5"});
    EXPECT_EQ(tapped.status, 1) << tapped.out;
    EXPECT_NE(tapped.err.find("notGranted: Nothing can ask the person about"), std::string::npos)
        << tapped.err;
    EXPECT_TRUE(PoolClaims::read(home.store()).empty());
    EXPECT_EQ(shell("pgrep -f -- --sid="), "") << "no agent was started";

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
}

// The person's window shows the phone live, its picture rounded by the corners the phone reports
// (its display dump), and no corner problem is logged. Beside it the Network card's Web tab shows the
// browser's page, which it lists with the web view's page of the phone's web-view app: its console
// line reaches the tab. The photographs go to $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(AndroidRoad, TheWindowShowsThePhoneWithItsOwnCorners) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show the window";
    }
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"developerMode": true, "lastSelectedDevice": ")" << id
        << R"(", "devicePaneTab.network": "web", "devicePaneLayout.androidPhone": )"
        << R"("{\"entries\":[{\"id\":\"network\",\"side\":\"right\",\"collapsed\":false,)"
        << R"(\"minimized\":false,\"lastTouched\":1}]}"})";
    const bool browsing = fs::exists("/usr/bin/chromium");
    if (browsing) {
        for (const std::string line :
             {"am start -a android.intent.action.VIEW -p com.android.chrome -d 'data:text/html,"
              "<title>Groceries</title><script>console.info(\"Groceries listed\")</script>'",
              "am start -n local.obrisk.testbed.webview/.MainActivity"}) {
            auto opened = device.adb({"-s", device.token(), "shell", line});
            EXPECT_EQ(opened.status, 0) << line << ": " << opened.out << opened.err;
        }
    }
    const std::vector<std::string> shown = windowEnvironment(screen);
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .error = true});
    std::string log;
    ASSERT_TRUE(testing::readUntil(app.error(), log, " live\n", 90s)) << log;
    EXPECT_NE(log.find("Showing "), std::string::npos) << log;
    const testing::AccessibilityTree& controls = screen.controls();
    std::optional<testing::Control> title = testing::waitForLiveStage(controls, 60s);
    EXPECT_TRUE(title && title->name == "Testbed Phone") << "the phone is not shown live:\n"
                                                         << controls.lastRead();
    // The pill turns live once the stage presents the phone's surface; the photograph waits for the
    // phone's first picture in it.
    const std::optional<testing::ScreenPoint> middle =
        title ? testing::stageMiddle(controls.read(), *title) : std::nullopt;
    EXPECT_TRUE(middle && testing::waitForLitPatch(screen, *middle, home.root / "android-window.png", 60s))
        << "the phone's picture does not show:\n"
        << controls.lastRead();
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-android-phone.png");
    if (browsing) {
        EXPECT_TRUE(controls.waitFor(testing::named("Groceries listed", "label"), 60s))
            << "the page's console line is not in the Web tab:\n"
            << controls.lastRead();
        screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-android-web-tab.png");
        shell("am force-stop com.android.chrome");
        shell("am force-stop local.obrisk.testbed.webview");
    }

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    testing::readUntil(app.error(), log, "(the end of its output)", 1s);
    EXPECT_EQ(log.find("corner"), std::string::npos) << "the corners were read without a problem: " << log;
}

// The hardware bar's Recents and Back beside the phone's picture, pressed as a person presses them:
// over Settings, Recents shows the overview (the launcher has the focus and the picture shows the
// app's card) and a second press brings Settings back; Back on Settings' first screen goes home, with
// Settings still running. The screens are photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(AndroidRoad, TheWindowShowsRecentsAndGoesHomeWithBackFromTheHardwareBar) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show the window";
    }
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"developerMode": true, "lastSelectedDevice": ")" << id << R"("})";
    shell("am start -n com.android.settings/.Settings");
    const std::vector<std::string> shown = windowEnvironment(screen);
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .error = true});
    std::string log;
    ASSERT_TRUE(testing::readUntil(app.error(), log, " live\n", 90s)) << log;
    const fs::path scratch = home.root / "android-bar.png";
    auto settingsInFront = [&] { return frontmost().find("com.android.settings") != std::string::npos; };
    ASSERT_TRUE(eventually(settingsInFront)) << frontmost();
    ASSERT_TRUE(screen.waitForWord("Airplane", scratch, 60s)) << "the window does not show Settings";
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    const fs::path pictures = keep && *keep ? fs::path(keep) : home.root;
    auto pressOnBar = [&](const std::string& button) {
        return testing::pressSteadyIn(screen, testing::named("Hardware controls"),
                                      testing::named(button, "push button"), 60s, button);
    };

    ASSERT_TRUE(pressOnBar("Recents"));
    EXPECT_TRUE(eventually([&] { return !settingsInFront(); })) << "no overview: " << frontmost();
    EXPECT_TRUE(screen.waitForWord("Settings", scratch, 60s)) << "the overview shows no card of Settings";
    screen.photograph(pictures / "window-android-recents.png");
    ASSERT_TRUE(pressOnBar("Recents"));
    EXPECT_TRUE(eventually(settingsInFront)) << "the second press does not bring Settings back";
    ASSERT_TRUE(screen.waitForWord("Airplane", scratch, 60s));

    ASSERT_TRUE(pressOnBar("Back"));
    EXPECT_TRUE(eventually([&] { return !settingsInFront(); }))
        << "Back on the app's first screen does not go home: " << frontmost();
    EXPECT_TRUE(screen.waitForWord("Catalogue", scratch, 60s));
    screen.photograph(pictures / "window-android-back-home.png");
    EXPECT_FALSE(shell("pidof com.android.settings").empty()) << "Settings still runs behind the home screen";

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << log;
}

// The phone's UI helper processes (each a process of this machine: the testbed's app_process runs the
// agent host), found by the helper's entry class and this device's own screen.
std::vector<pid_t> helperProcesses(const testbed::AdbdHarness& device) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream file(entry.path() / "cmdline");
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find("local.obrisk.agent.HelperMain") != std::string::npos &&
            line.find("obrisk.device.screen=" + device.screenName() + " ") != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// The bytes waiting unread on a process's standard input, a socket (as ss lists it); nothing when
// it cannot be told.
std::optional<long> unreadInput(pid_t pid) {
    std::error_code error;
    const std::string input = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", error).string();
    if (error || !input.starts_with("socket:[")) {
        return std::nullopt;
    }
    const std::string inode = input.substr(8, input.size() - 9);
    testing::ChildResult listed = testing::runChild(testing::onPath("ss"), {"-x", "-n"}, {});
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, state, local, port;
        long queued = 0, sending = 0;
        if (fields >> kind >> state >> queued >> sending >> local >> port && port == inode) {
            return queued;
        }
    }
    return std::nullopt;
}

// The window app on a screen of its own, with an agent that opened the phone (the person allowed it
// in the window), records its screen and has read its clipboard: what the quits below start from.
// It has a home of its own: a quit that cannot confirm the phone's clean-up keeps the phone reserved
// there, as it should, and no later test meets that.
struct AgentOnTheWindowsPhone {
    AndroidRoad& road;
    testing::XvfbScreen& screen;
    testing::AgentHome home;
    std::vector<std::string> environment = home.environment({{"OBRISK_ADB", road.shared->adb.string()}});
    testing::SpawnedChild app;
    std::string log;
    std::optional<ShellSession> agent;

    AgentOnTheWindowsPhone(AndroidRoad& road, testing::XvfbScreen& screen)
        : road(road), screen(screen), app(bin("ObriskDevices"), {}, {.environment = shown(), .error = true}) {
    }

    std::vector<std::string> shown() const {
        std::vector<std::string> all = environment;
        for (const std::string& entry : screen.appEnvironment()) {
            all.push_back(entry);
        }
        return all;
    }
    bool listed() {
        testing::ChildResult devices = testing::runChild(bin("obrisk-devices"), {"list"}, {}, &environment);
        return devices.status == 0 && devices.out.find(road.id) != std::string::npos;
    }

    void open() {
        ASSERT_TRUE(testing::readUntil(app.error(), log, "app: Launched", 90s)) << log;
        ASSERT_TRUE(eventually([&] { return listed(); }, 60s)) << log;
        agent.emplace(road.id, environment);
        const fs::path movie = home.root / "while-quitting.mp4";
        agent->send("record_start --path " + movie.string());
        // The question is a window of its own; its Allow (not the Don't Allow beside it) is clicked.
        ASSERT_TRUE(testing::pressSteadyIn(
            screen, [](const testing::Control& control) { return control.role == "dialog"; },
            testing::named("Allow", "push button"), 90s, "consent question's Allow in the window"));
        auto recording = agent->answer("\"recording\":true");
        ASSERT_TRUE(recording.holds) << testing::shown(recording);
        auto read = agent->ask("clipboard_get", "\"text\"");
        ASSERT_TRUE(read.holds) << testing::shown(read);
    }

    // SIGTERM while the agent's last line waits: that line is answered, and the app ends with status 0
    // within `limit` (the figures are printed; the bounds leave room for a busy machine, well short of
    // waiting out the device's own limits). The answer, for what it says.
    ShellSession::Answer quit(const std::string& what, const std::string& answered,
                              std::chrono::seconds limit) {
        const auto since = std::chrono::steady_clock::now();
        app.signal(SIGTERM);
        ShellSession::Answer answer = agent->answer(answered, 30s);
        const Milliseconds answeredAfter = std::chrono::steady_clock::now() - since;
        const int status = app.wait(40s);
        const Milliseconds endedAfter = std::chrono::steady_clock::now() - since;
        testing::readUntil(app.error(), log, "(the end of its output)", 1s);
        std::printf("[ figure   ] the waiting call answered after SIGTERM, %s: %.0f ms\n", what.c_str(),
                    answeredAfter.count());
        std::printf("[ figure   ] SIGTERM to exit, the window app, %s: %.0f ms\n", what.c_str(),
                    endedAfter.count());
        EXPECT_LT(answeredAfter.count(), Milliseconds(limit).count()) << testing::shown(answer);
        EXPECT_EQ(status, 0) << log;
        EXPECT_LT(endedAfter.count(), Milliseconds(limit).count()) << log;
        return answer;
    }
};

// The window app quits within seconds whatever the phone's UI helper does: the helper stops (SIGSTOP)
// and a second read of the clipboard waits on it when the app is told to quit. The read is answered
// at once as the app quitting (not once the helper's own limit ran out), and the app ends in seconds
// (rather than once the teardown waited out the helper).
TEST_F(AndroidRoad, TheWindowAppQuitsWithinSecondsWhileThePhonesHelperHangs) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show the window";
    }
    AgentOnTheWindowsPhone phone(*this, screen);
    ASSERT_NO_FATAL_FAILURE(phone.open());
    const std::vector<pid_t> helpers = helperProcesses(device);
    ASSERT_FALSE(helpers.empty()) << "the phone's UI helper is not running";
    // Whatever becomes of the test, the helper goes on afterwards, so the device's teardown can end it.
    struct Resume {
        const std::vector<pid_t>& pids;
        ~Resume() {
            for (pid_t pid : pids) {
                ::kill(pid, SIGCONT);
            }
        }
    } resume{helpers};
    for (pid_t pid : helpers) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }
    phone.agent->send("clipboard_get");
    ASSERT_TRUE(eventually([&] {
        return std::any_of(helpers.begin(), helpers.end(), [](pid_t pid) { return unreadInput(pid) > 0; });
    })) << "the second read never reached the stopped helper";

    auto refused = phone.quit("the phone's helper stopped", "quitting", 10s);
    EXPECT_NE(refused.err.find("Obrisk Devices is quitting."), std::string::npos) << shown(refused);
}

// An agent's request for help waits for the person, its alert up in the window, when the app is told
// to quit: the request is answered at once and its alert goes, and the app ends promptly.
TEST_F(AndroidRoad, TheWindowAppQuitsPromptlyWhileAHelpRequestWaits) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show the window";
    }
    AgentOnTheWindowsPhone phone(*this, screen);
    ASSERT_NO_FATAL_FAILURE(phone.open());
    phone.agent->send("request_person --message \"Wait for me\" --timeoutSeconds 300");
    ASSERT_TRUE(screen.controls().waitFor(testing::showing("An agent needs your help"), 90s))
        << "the request's alert never showed:\n"
        << screen.controls().lastRead();

    auto ended = phone.quit("a help request waiting", "status", 5s);
    EXPECT_TRUE(ended.out.find("\"status\":\"cancelled\"") != std::string::npos ||
                ended.err.find("Obrisk Devices is quitting.") != std::string::npos)
        << shown(ended);
}

// The Apps card beside the phone. An .apk typed into the open dialog is installed; its row's buttons
// launch and stop it, and its menu clears its data and then uninstalls it, each once its question is
// answered. The tab is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(AndroidRoad, TheAppsCardInstallsRunsClearsAndRemovesAPackage) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show the window";
    }
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"developerMode": true, "lastSelectedDevice": ")" << id
        << R"(", "devicePaneTab.apps": "apps", "devicePaneLayout.androidPhone": )"
        << R"("{\"entries\":[{\"id\":\"apps\",\"side\":\"left\",\"collapsed\":false,)"
        << R"(\"minimized\":false,\"lastTouched\":1}]}"})";
    const std::string package = "local.example.panel";
    const fs::path apk = home.root / "Panel Demo.apk";
    std::ofstream(apk, std::ios::binary) << testbed::makeApk({package, "3", "2.0", "Panel Demo", true});
    auto installed = [&] {
        return shell("pm list packages -3").find("package:" + package) != std::string::npos;
    };
    auto running = [&] {
        return device.adb({"-s", device.token(), "shell", "pidof " + package}).status == 0;
    };
    ASSERT_FALSE(installed());

    const std::vector<std::string> shown = windowEnvironment(screen);
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .error = true});
    std::string log;
    ASSERT_TRUE(testing::readUntil(app.error(), log, " live\n", 90s)) << log;
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    const fs::path pictures = keep && *keep ? fs::path(keep) : home.root;

    testing::AppsCardOnScreen card{screen};
    ASSERT_NO_FATAL_FAILURE(card.install(apk));
    // The install says how it went under the phone, as a dropped file's does, for a few seconds: seen
    // in one reading, since two readings in a row may not both fall inside them on a busy machine.
    EXPECT_TRUE(screen.controls().waitFor(testing::named("Installed Panel Demo.apk", "label"), 60s))
        << screen.controls().lastRead();
    // The row is named by the package, as the phone's package list gives it.
    ASSERT_TRUE(card.row(package)) << "the package was not listed";
    EXPECT_TRUE(installed()) << "the phone has no such package";

    ASSERT_NO_FATAL_FAILURE(card.pressRowButton(package, "Launch"));
    EXPECT_TRUE(eventually(running, 30s)) << "the app does not run";
    screen.photograph(pictures / "window-android-apps-tab.png");
    ASSERT_NO_FATAL_FAILURE(card.pressRowButton(package, "Stop"));
    EXPECT_TRUE(eventually([&] { return !running(); }, 30s)) << "the app still runs";

    // Clearing its data empties the app's own folder.
    ASSERT_EQ(
        device
            .adb({"-s", device.token(), "shell", "echo kept | run-as " + package + " sh -c 'cat > note.txt'"})
            .status,
        0);
    auto noted = [&] {
        return device.adb({"-s", device.token(), "shell", "run-as " + package + " test -f note.txt"})
                   .status == 0;
    };
    ASSERT_TRUE(noted());
    ASSERT_NO_FATAL_FAILURE(card.chooseAndConfirm(package, "Clear Data\u2026", "Clear Data"));
    EXPECT_TRUE(eventually([&] { return !noted(); }, 30s)) << "the app's data is still there";

    ASSERT_NO_FATAL_FAILURE(card.chooseAndConfirm(package, "Uninstall\u2026", "Uninstall"));
    EXPECT_TRUE(eventually([&] { return !installed(); }, 30s)) << "the package is still installed";

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << log;
}

// The Debug card's Logs tab over the phone: Chatter writes steady lines and is in front, and the tab,
// following it, shows them (logcat through the real bridge). Each poll in that scope asks the phone
// for its packages' user ids once; while the window is hidden (unmapped, as a minimised window is)
// the phone is asked nothing, and once it shows again the polls come back. How long after they were
// logged the lines reached the table, as the app traces it, is printed and bounded. The tab is
// photographed into $OBRISK_KEEP_SNAPSHOTS when set. Chatter is quietened and sent home at the end.
TEST_F(AndroidRoad, TheLogsTabShowsThePhonesLinesAndStopsPollingWhileTheWindowIsHidden) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show the window";
    }
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"developerMode": true, "lastSelectedDevice": ")" << id
        << R"(", "devicePaneTab.debug": "logs", "devicePaneLayout.androidPhone": )"
        << R"("{\"entries\":[{\"id\":\"debug\",\"side\":\"right\",\"collapsed\":false,)"
        << R"(\"minimized\":false,\"lastTouched\":1}]}"})";
    auto openURL = [&](const std::string& url) {
        auto opened = device.adb(
            {"-s", device.token(), "shell", "am start -a android.intent.action.VIEW -d '" + url + "'"});
        EXPECT_EQ(opened.status, 0) << url << ": " << opened.out << opened.err;
    };
    openURL("chatter://set?rate=4&level=error");
    std::vector<std::string> shown = windowEnvironment(screen);
    shown.push_back("OBRISK_LOG_LEVEL=debug");
    // Standard error goes to a file: the debug trace is long, and a pipe nobody reads while the
    // screen is read would stall the app.
    const fs::path said = home.root / "logs-window.err";
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .errorFile = said.string()});
    auto log = [&] {
        std::ifstream file(said);
        return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    };
    ASSERT_TRUE(eventually([&] { return log().find(" live\n") != std::string::npos; }, 90s)) << log();

    EXPECT_TRUE(screen.controls().waitFor(testing::showing("Steady line", "list item"), 60s))
        << "no line of Chatter in the Logs tab:\n"
        << screen.controls().lastRead();
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-android-logs-tab.png");

    // The polls the phone served since the last look.
    auto polls = [&] {
        std::vector<std::string> lines = device.takeLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("cmd package list packages -U") != std::string::npos;
        });
    };
    // A poll a second while the window shows the phone; on a loaded machine one poll (a logcat read
    // and the package list) can take seconds, so they are waited for rather than timed. Three: each
    // one that starts has seen the one before reach the table, so at least two batches besides the
    // log's backlog are traced before the window hides.
    polls();
    std::ptrdiff_t shownPolls = 0;
    EXPECT_TRUE(eventually([&] { return (shownPolls += polls()) >= 3; }, 20s))
        << "too few polls while the window shows the phone: " << shownPolls;
    const std::size_t tracedBeforeHiding = log().size();

    const std::string xdotool = testing::onPath("xdotool");
    const std::vector<std::string> display{"DISPLAY=" + screen.display(), "PATH=/usr/bin:/bin"};
    testing::ChildResult found = testing::runChild(
        xdotool, {"search", "--onlyvisible", "--pid", std::to_string(app.pid())}, {}, &display);
    std::vector<std::string> windows;
    std::istringstream listed(found.out);
    for (std::string window; listed >> window;) {
        windows.push_back(window);
    }
    ASSERT_FALSE(windows.empty()) << "no window of the app on the screen: " << found.err;
    for (const std::string& window : windows) {
        EXPECT_EQ(testing::runChild(xdotool, {"windowunmap", window}, {}, &display).status, 0);
    }
    // The app traces each poll it skips while the stage is hidden. A poll already on its way when
    // the window went finishes before the first skip; from then on, over two more skipped polls (two
    // it would have made while shown), nothing is asked.
    auto skipped = [&] {
        const std::string trace = log().substr(tracedBeforeHiding);
        std::ptrdiff_t count = 0;
        for (std::size_t at = 0;
             (at = trace.find("poll skipped: the stage is hidden", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(eventually([&] { return skipped() >= 1; }, 30s)) << "no poll was skipped:\n"
                                                                 << log().substr(tracedBeforeHiding);
    polls();
    ASSERT_TRUE(eventually([&] { return skipped() >= 3; }, 30s)) << log().substr(tracedBeforeHiding);
    EXPECT_EQ(polls(), 0) << "the phone was polled while the window was hidden";

    for (const std::string& window : windows) {
        EXPECT_EQ(testing::runChild(xdotool, {"windowmap", window}, {}, &display).status, 0);
    }
    std::ptrdiff_t again = 0;
    EXPECT_TRUE(eventually([&] { return (again += polls()) >= 2; }, 15s))
        << "polling did not come back once the window showed again";

    // How long after they were logged the lines reached the table, while the window showed them;
    // the first batch (the log's backlog) is left out.
    const std::string trace = log().substr(0, tracedBeforeHiding);
    const std::regex delay(R"(lines in the table logged (-?\d+) to (-?\d+) ms ago)");
    std::vector<long> oldest, newest;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), delay); it != std::sregex_iterator();
         ++it) {
        oldest.push_back(std::stol((*it)[1]));
        newest.push_back(std::stol((*it)[2]));
    }
    if (oldest.size() > 1) {
        oldest.erase(oldest.begin());
        newest.erase(newest.begin());
        std::sort(oldest.begin(), oldest.end());
        std::sort(newest.begin(), newest.end());
        std::cout << "[ figures  ] " << oldest.size()
                  << " batches reached the table; the oldest line of a batch " << oldest[oldest.size() / 2]
                  << " ms (median), " << oldest.back() << " ms (most) after it was logged; the newest "
                  << newest[newest.size() / 2] << " ms (median), " << newest.back() << " ms (most)\n";
        // The scope polls once a second: its oldest line waits about that long. The bound leaves
        // room for a loaded machine and still catches a slower pace or lines held back.
        EXPECT_LT(oldest[oldest.size() / 2], 2500) << "lines reach the table late";
    } else {
        ADD_FAILURE() << "the app traced " << oldest.size() << " batches reaching the table:\n" << trace;
    }

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    openURL("chatter://set?rate=0");
    shell("input keyevent KEYCODE_HOME");
}

// The Network tab beside the phone, with the stand-in hub on the hub's port: the tab waits for an app;
// the network demo, launched on the phone, finds the session's reverse of port 8989, and a click on
// its "Send request" in the phone's picture shows the request's row in the tab, with its status.
// Clicking the row opens its detail with the request's and the response's headers, and its copy button
// copies the request as a curl command. The list and the detail are photographed into
// $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(AndroidRoad, TheNetworkTabListsTheDemosRequestAndShowsItsDetail) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show the window";
    }
    testing::CaptureHubOnItsPort hub;
    if (hub.taken()) {
        GTEST_SKIP() << "something else listens on 127.0.0.1:8989, the capture hub's port";
    }
    ASSERT_TRUE(hub.started()) << hub.printed();
    const std::string demo = "local.obrisk.testbed.network";
    shell("am force-stop " + demo);
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"developerMode": true, "lastSelectedDevice": ")" << id
        << R"(", "devicePaneTab.network": "network", "devicePaneLayout.androidPhone": )"
        << R"("{\"entries\":[{\"id\":\"network\",\"side\":\"right\",\"collapsed\":false,)"
        << R"(\"minimized\":false,\"lastTouched\":1}]}"})";
    const std::vector<std::string> shown = windowEnvironment(screen);
    const fs::path errors = home.root / "network-window.err";
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .errorFile = errors.string()});
    auto log = [&] {
        std::ifstream file(errors);
        return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    };
    ASSERT_TRUE(eventually([&] { return log().find(" live\n") != std::string::npos; }, 90s)) << log();
    const fs::path scratch = home.root / "android-network.png";
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    const fs::path pictures = keep && *keep ? fs::path(keep) : home.root;
    ASSERT_TRUE(screen.controls().waitFor(testing::named("Waiting for an app", "label"), 60s))
        << "the tab does not wait for an app:\n"
        << screen.controls().lastRead();

    auto launched = device.adb({"-s", device.token(), "shell", "monkey -p " + demo + " 1"});
    ASSERT_EQ(launched.status, 0) << launched.out << launched.err;
    testing::openTheDemosRequest(screen, scratch, pictures, "window-android-network");

    shell("am force-stop " + demo);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << log();
}

} // namespace
} // namespace obrisk
