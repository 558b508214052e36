// An agent drives the testbed iPhone from outside: the app's model and control socket run in this
// process with a person who allows the agent, the built obrisk-devices runs as a process of its own,
// and the app reaches the phone through the stand-in bridge and the stand-in device tool, as it
// reaches a real iPhone. The phone shows up in the list, opens (the person is asked once), is read
// by its text, asks the person for help, is tapped by a drawn label, photographed, given an app
// that it launches, recorded, and closed.

#include "AgentHome.h"
#include "App/Shared/PoolClaims.h"
#include "App/iPhone/IPhoneBackendMakers.h"
#include "ChildOutput.h"
#include "ControlPresses.h"
#include "HostedAgentApp.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"
#include "ShellSession.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// GLib's type system and session bus connection, which the hosted app's secret store uses, live as
// long as the process, as does fontconfig's cache behind Qt's offscreen fonts.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libfontconfig\n";
}

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::ShellSession;
using testing::shown;

std::string bin(const std::string& name) {
    return std::string(OBRISK_BIN_DIR) + "/" + name;
}

// The hosted app runs the built bridge, not one beside this test.
void useBuiltBridge(AppModelParts::Options& options) {
    options.iPhone = [](IPhoneBackendOptions& iPhone) {
        iPhone.bridge = bin("obrisk-iphone-bridge");
        // The product's limit is meant for a phone that never shares its screen; a sanitised bridge
        // on a loaded machine can take longer than that for its first picture of a phone that does.
        iPhone.firstFrameLimit = std::chrono::seconds(90);
    };
}

// Whether the phone's picture comes to show the word, as its text is read, within `limit`.
bool shows(ShellSession& agent, const std::string& word, std::chrono::seconds limit) {
    const std::string out =
        agent.ask("wait --text " + word + " --timeoutMs " + std::to_string(limit.count() * 1000), "\n").out;
    return out.find("\"matched\":true") != std::string::npos;
}

struct IPhoneRoad : ::testing::Test {
    struct Shared {
        testing::AgentHome home;
        std::vector<std::string> environment = home.environment(
            {{"OBRISK_DEVICECTL", bin("testbed-devicectl")},
             {"OBRISK_XCRUN", std::string(OBRISK_BIN_DIR) + "/../testbed/Developer/usr/bin/xcrun"},
             {"OBRISK_TESTBED_IPHONE_HOME", (home.root / "iphone").string()},
             {"OBRISK_TESTBED_IPHONE_STATUS_TIME", "9:41"}});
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

    testing::AgentHome& home = shared->home;
    std::vector<std::string>& environment = shared->environment;

    testing::ChildResult client(const std::vector<std::string>& arguments) {
        return testing::runChild(bin("obrisk-devices"), arguments, {}, &environment);
    }
    // The phone exists once its bridge has listed it, and the person chose it last time: the app's
    // environment on the virtual screen (empty when the bridge listed no phone).
    std::vector<std::string> rememberedOnScreen(const testing::XvfbScreen& screen) {
        testing::runChild(bin("obrisk-iphone-bridge"), {"--list"}, {}, &environment);
        auto record = readWholeFile(home.root / "iphone" / "record.json");
        if (!record) {
            ADD_FAILURE() << "the bridge listed no phone";
            return {};
        }
        const std::string id = "iphone:" + *JSONValue::parse(*record)["identifier"]->asString();
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"developerMode": true, "lastSelectedDevice": ")" << id << "\"}";
        std::vector<std::string> shown = environment;
        for (const std::string& entry : screen.appEnvironment()) {
            shown.push_back(entry);
        }
        return shown;
    }
    // The iPhone's id in the app's list, once it is there.
    std::string listedID() {
        testing::ChildResult devices = client({"list"});
        const std::size_t at = devices.out.find("iphone:");
        if (devices.status != 0 || at == std::string::npos) {
            return "";
        }
        const std::size_t end = devices.out.find_first_of("\" \t\n", at);
        return devices.out.substr(at, end - at);
    }
};

TEST_F(IPhoneRoad, AnAgentListsOpensTapsAndPhotographsTheTestbedIPhone) {
    testing::HostedAgentApp app(useBuiltBridge);
    std::string id;
    // A sanitised bridge starting on a loaded machine can miss its listing's time limit more than
    // once before a read lists the phone.
    ASSERT_TRUE(eventually([&] { return !(id = listedID()).empty(); }, 120s)) << client({"list"}).out;
    EXPECT_NE(client({"list"}).out.find("Testbed iPhone"), std::string::npos);

    // The home screen's labels, read from the decoded picture once it shows them.
    ShellSession agent(id, environment);
    EXPECT_TRUE(shows(agent, "Catalogue", 60s)) << "the home screen shows";
    auto labels = agent.ask("ocr", "Catalogue");
    EXPECT_TRUE(labels.holds) << shown(labels);
    EXPECT_EQ(app.person().asked().size(), 1u) << "the person is asked once for the phone";
    // An agent's request for help reaches the person at the window, who answers it.
    auto helped = agent.ask("request_person --message Unlock", "\n");
    EXPECT_NE(helped.out.find("\"answered\":true"), std::string::npos) << shown(helped);
    EXPECT_EQ(app.person().asked().size(), 2u);

    auto tapped = agent.ask("tap_text --text Notes", "\n");
    EXPECT_TRUE(tapped.holds) << shown(tapped);
    EXPECT_TRUE(shows(agent, "Title", 30s)) << "the tap opened Notes, whose title field shows";

    fs::path picture = home.root / "iphone.png";
    auto shot = agent.ask("screenshot --format png --out " + picture.string(), picture.string());
    EXPECT_TRUE(shot.holds) << shown(shot);
    auto [width, height] = testing::pngSize(picture);
    EXPECT_EQ(width, 1170u) << "the visible screen, without the encoder's padding";
    EXPECT_EQ(height, 2532u);

    // An app built elsewhere is installed and launched; the phone shows it in front.
    const fs::path bundle = home.root / "Groceries.app";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>CFBundleIdentifier</key><string>local.example.groceries</string>"
        << "<key>CFBundleDisplayName</key><string>Groceries</string></dict></plist>";
    auto installed = agent.ask("install --path " + bundle.string(), "\n");
    EXPECT_TRUE(installed.err.empty()) << shown(installed);
    auto apps = agent.ask("apps", "local.example.groceries");
    EXPECT_TRUE(apps.holds) << shown(apps);
    auto launched = agent.ask("launch --app local.example.groceries", "\n");
    EXPECT_TRUE(launched.err.empty()) << shown(launched);
    EXPECT_TRUE(shows(agent, "Groceries", 30s)) << "the launched app shows its name";

    // A recording of the phone while it goes home: a movie of its visible screen once stopped.
    const fs::path movie = home.root / "iphone.mp4";
    auto recording = agent.ask("record_start --path " + movie.string(), "\n");
    EXPECT_TRUE(recording.err.empty()) << shown(recording);
    // Up from the bottom edge: the phone goes home.
    auto swiped = agent.ask("swipe --from.x 0.5 --from.y 0.99 --to.x 0.5 --to.y 0.5", "\n");
    EXPECT_TRUE(swiped.err.empty()) << shown(swiped);
    // The recording holds the way home once the home screen shows.
    EXPECT_TRUE(shows(agent, "Catalogue", 30s)) << "the phone went home";
    auto stopped = agent.ask("record_stop", movie.string());
    EXPECT_TRUE(stopped.holds) << shown(stopped);
    testing::ChildResult probed = testing::runChild(
        "/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=codec_name,width,height", "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(probed.out, "h264,1170,2532\n") << probed.err;

    auto typed = agent.ask("type --text hello", "\n");
    EXPECT_NE(typed.err.find("iPhone"), std::string::npos) << "typing is refused by name: " << shown(typed);

    auto closed = agent.ask("close", "\n");
    EXPECT_TRUE(closed.err.empty()) << shown(closed);
    agent.end();
    EXPECT_TRUE(eventually([&] { return PoolClaims::read(home.store()).empty(); }, 60s))
        << "the closed session's reservation is let go";

    // An agent whose request for help waits for the person, and which then goes: its alert goes
    // with it, and the phone is the next agent's at once, not once the request's 300 s are over.
    app.person().answerHelp(false);
    const std::size_t shownBefore = app.person().asked().size();
    testing::SpawnedChild asking(
        bin("obrisk-devices"), {"request_person", id, "--message", "Wait for me", "--timeoutSeconds", "300"},
        {.environment = environment});
    ASSERT_TRUE(eventually(
        [&] {
            std::vector<std::string> asked = app.person().asked();
            return asked.size() > shownBefore && asked.back() == "An agent needs your help";
        },
        60s));
    const std::string alert = app.person().lastShownID();
    EXPECT_FALSE(asking.ended()) << "the request waits for the person";
    asking.signal(SIGKILL);
    asking.wait();
    EXPECT_TRUE(eventually([&] { return app.person().wasTakenDown(alert); }, 60s))
        << "the alert stays up after its agent went";
    EXPECT_TRUE(eventually([&] { return PoolClaims::read(home.store()).empty(); }, 60s))
        << "the phone stays held for the agent that went";
    testing::ChildResult next = client({"info", id});
    EXPECT_EQ(next.status, 0) << "the next agent is refused the phone: " << next.err;
}

// The window app on an X server, the iPhone chosen last time: the stage shows its live picture.
TEST_F(IPhoneRoad, TheWindowAppShowsTheLiveIPhoneOnAnXServer) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and photograph the window";
    }
    const std::vector<std::string> shown = rememberedOnScreen(screen);
    ASSERT_FALSE(shown.empty());
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .error = true});
    std::string log;
    // The app shows the phone it finds ready at its first listing. A phone whose bridge was still
    // coming up at that listing (on a busy machine) is only selected, as a blocked row is: the stage
    // stays "Not connected", and once the phone's row no longer needs setup the person picks it.
    const testing::AccessibilityTree& controls = screen.controls();
    auto readyRow = [](const testing::Control& row) {
        return row.name.starts_with("Testbed iPhone, ") && row.name.find("Needs setup") == std::string::npos;
    };
    const bool shownAtOnce =
        controls
            .waitForTree(
                [&](const testing::ControlTree& tree) -> std::optional<bool> {
                    if (tree.find(testing::isLivePill)) {
                        return true;
                    }
                    if (tree.find(testing::named("Not connected")) && tree.find(readyRow)) {
                        return false;
                    }
                    return std::nullopt;
                },
                180s)
            .value_or(true);
    if (!shownAtOnce) {
        EXPECT_TRUE(testing::pressSteady(screen, readyRow, 30s, "ready row of the iPhone"));
    }
    ASSERT_TRUE(testing::readUntil(app.error(), log, "Showing Testbed iPhone live", 60s))
        << log << "\nthe window showed:\n"
        << controls.lastRead();

    // The stage names the live phone above its picture, which comes once the phone's first frame does.
    std::optional<testing::Control> title = testing::waitForLiveStage(controls, 60s);
    EXPECT_TRUE(title && title->name == "Testbed iPhone") << "the stage shows the iPhone:\n"
                                                          << controls.lastRead();
    const std::optional<testing::ScreenPoint> middle =
        title ? testing::stageMiddle(controls.read(), *title) : std::nullopt;
    EXPECT_TRUE(middle && testing::waitForLitPatch(screen, *middle, home.root / "scratch.png", 60s))
        << "the phone's picture does not show:\n"
        << controls.lastRead();
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-live-iphone.png");

    // The live panel follows the phone's stream: the frames whose picture changed give its frame
    // rate, beside its connection.
    ASSERT_TRUE(testing::pressSteady(screen, testing::isLivePill, 60s, "Live pill"));
    EXPECT_TRUE(controls.waitFor(testing::named("Connection"), 30s)) << controls.lastRead();
    EXPECT_TRUE(controls.waitFor(testing::named("Frame rate"), 30s)) << "no frame rate for the iPhone:\n"
                                                                     << controls.lastRead();
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-live-iphone-panel.png");

    app.signal(SIGINT);
    EXPECT_EQ(app.wait(), 0) << log;
}

// The app quits and is started again with the iPhone remembered: the person's first click, made
// the moment the phone's picture is back, opens the app under it (the picture is laid out where it
// was, so the click goes where Notes' icon stood before the relaunch).
TEST_F(IPhoneRoad, TheWindowAppTakesTheFirstClickRightAfterARelaunch) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and photograph the window";
    }
    const std::vector<std::string> shown = rememberedOnScreen(screen);
    ASSERT_FALSE(shown.empty());
    const fs::path scratch = home.root / "scratch.png";
    const testing::AccessibilityTree& controls = screen.controls();
    // Starts the app and waits until the phone's picture shows; where the stage's middle is.
    auto startShown = [&](std::unique_ptr<testing::SpawnedChild>& app, std::string& log) {
        app = std::make_unique<testing::SpawnedChild>(
            bin("ObriskDevices"), std::vector<std::string>{},
            testing::SpawnedChild::Options{.environment = shown, .error = true});
        EXPECT_TRUE(testing::readUntil(app->error(), log, "Showing Testbed iPhone live", 180s)) << log;
        std::optional<testing::Control> title = testing::waitForLiveStage(controls, 60s);
        EXPECT_TRUE(title) << controls.lastRead();
        const std::optional<testing::ScreenPoint> middle =
            title ? testing::stageMiddle(controls.read(), *title) : std::nullopt;
        return middle && testing::waitForLitPatch(screen, *middle, scratch, 60s);
    };

    std::unique_ptr<testing::SpawnedChild> first;
    std::string firstLog;
    ASSERT_TRUE(startShown(first, firstLog)) << controls.lastRead();
    std::optional<testing::ScreenPoint> notes = screen.waitForWord("Notes", scratch, 60s, true);
    ASSERT_TRUE(notes) << "the home screen's Notes icon does not show";
    // The yellow band at the top of Notes' icon, above its label: once it shows, so does the picture.
    auto yellowAt = [](const BGRAImage& picture, int x, int y) {
        const std::uint8_t* pixel = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
        return pixel[2] > 200 && pixel[1] > 170 && pixel[0] < 90;
    };
    std::optional<testing::ScreenPoint> band;
    if (std::optional<BGRAImage> picture = screen.grab(scratch)) {
        for (int y = notes->y; y > notes->y - 120 && y > 0 && !band; --y) {
            if (yellowAt(*picture, notes->x, y)) {
                band = testing::ScreenPoint{notes->x, y};
            }
        }
    }
    ASSERT_TRUE(band) << "no yellow band above the Notes label";
    first->signal(SIGINT);
    EXPECT_EQ(first->wait(), 0) << firstLog;

    std::unique_ptr<testing::SpawnedChild> again = std::make_unique<testing::SpawnedChild>(
        bin("ObriskDevices"), std::vector<std::string>{},
        testing::SpawnedChild::Options{.environment = shown, .error = true});
    bool presented = false;
    for (auto end = std::chrono::steady_clock::now() + 180s;
         !presented && std::chrono::steady_clock::now() < end;) {
        if (std::optional<BGRAImage> picture = screen.grab(scratch)) {
            presented = yellowAt(*picture, band->x, band->y);
        }
    }
    ASSERT_TRUE(presented) << "the phone's picture did not come back";
    screen.click({notes->x, notes->y - 10});
    std::string log;
    EXPECT_TRUE(screen.waitForWord("Title", scratch, 60s))
        << "the first click after the relaunch did not open Notes\n";
    testing::readUntil(again->error(), log, "(nothing more)", 1s);
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-iphone-first-click.png");
    again->signal(SIGINT);
    EXPECT_EQ(again->wait(), 0) << log;
}

// The bridge's reconnect reaches the window: the testbed phone, left standing still, goes away when
// the test has seen its picture lit and stays away until the test has seen it dimmed: the window dims
// the picture while the stream is away and lights it again once the new stream is live.
TEST_F(IPhoneRoad, TheWindowAppDimsThePictureWhileTheIPhoneReconnects) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and photograph the window";
    }
    std::vector<std::string> shown = rememberedOnScreen(screen);
    ASSERT_FALSE(shown.empty());
    // The stream goes away while this file stands.
    const fs::path away = home.root / "iphone-away";
    shown.push_back("OBRISK_TESTBED_IPHONE_AWAY_WHILE=" + away.string());
    const fs::path scratch = home.root / "scratch.png";
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .error = true});
    std::string log;
    ASSERT_TRUE(testing::readUntil(app.error(), log, "Showing Testbed iPhone live", 180s)) << log;
    const testing::AccessibilityTree& controls = screen.controls();
    std::optional<testing::Control> title = testing::waitForLiveStage(controls, 60s);
    ASSERT_TRUE(title) << controls.lastRead();
    const std::optional<testing::ScreenPoint> middle = testing::stageMiddle(controls.read(), *title);
    ASSERT_TRUE(middle && testing::waitForLitPatch(screen, *middle, scratch, 60s));

    // How bright the picture's middle is: the mean of a patch of the wallpaper.
    auto brightness = [&]() -> int {
        std::optional<BGRAImage> picture = screen.grab(scratch);
        if (!picture) {
            return -1;
        }
        long sum = 0;
        for (int y = middle->y - 20; y <= middle->y + 20; ++y) {
            for (int x = middle->x - 20; x <= middle->x + 20; ++x) {
                const std::uint8_t* pixel =
                    &picture->pixels[(static_cast<std::size_t>(y) * picture->width + x) * 4];
                sum += (pixel[0] + pixel[1] + pixel[2]) / 3;
            }
        }
        return static_cast<int>(sum / (41 * 41));
    };
    const int lit = brightness();
    ASSERT_GT(lit, 80) << "the home screen's wallpaper";
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    const fs::path pictures = keep && *keep ? fs::path(keep) : home.root;
    ASSERT_TRUE(std::ofstream(away).good()) << "the file that sends the stream away";
    ASSERT_TRUE(eventually([&] { return brightness() < lit * 6 / 10; }, 60s))
        << "the picture was not dimmed while the stream was away";
    screen.photograph(pictures / "window-iphone-reconnecting.png");
    fs::remove(away);
    EXPECT_TRUE(eventually([&] { return brightness() > lit * 9 / 10; }, 60s))
        << "the picture did not light again once the new stream was live";
    screen.photograph(pictures / "window-iphone-reconnected.png");
    app.signal(SIGINT);
    EXPECT_EQ(app.wait(), 0) << log;
}

} // namespace
} // namespace obrisk
