// An agent drives the testbed Android device from outside: the app's model and control socket run in
// this process with a person who allows the agent, the built obrisk-devices runs as a process of its
// own, and the app reaches the phone through the real debug bridge and the on-device agent. The
// session opens the phone (the person is asked once), reads the screen, taps the notes app by its
// label, types into its title and its body by their labels and reads both back, scrolls the catalogue to a
// row below the fold, takes screenshots upright and turned, and closes, leaving nothing on the phone. The
// headless app, with nobody to ask, refuses an agent the phone. The window's Debug card shows the
// phone's log lines and stops asking for them while the window is hidden.

#include "AdbdBridge.h"
#include "AdbdHarness.h"
#include "AgentHome.h"
#include "ApkManifest.h"
#include "App/Shared/PoolClaims.h"
#include "AppsCardOnScreen.h"
#include "ChildOutput.h"
#include "HostedAgentApp.h"
#include "ShellSession.h"
#include "SpawnedChild.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
        std::vector<std::string> environment = home.environment({{"OBRISK_ADB", adb.string()}});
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
    auto snapshot = [&] { return agent.askUntilHeld("snapshot --format text", "signal strength"); };
    // The home screen, read as the element tree: the notes app's icon is there by its label.
    auto launcher = snapshot();
    EXPECT_NE(launcher.out.find("\"Notes\""), std::string::npos) << shown(launcher);
    EXPECT_EQ(app.person().asked().size(), 1u) << "the person is asked once for the phone";

    auto tapped = agent.askUntilHeld("tap --selector.text Notes", "\n");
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
    auto typed = agent.askUntilHeld("type --selector.text Title --text \"" + note + "\"", "\n");
    EXPECT_TRUE(typed.holds) << shown(typed);
    auto reread = snapshot();
    EXPECT_EQ(fieldLine(reread.out, "#notes.title"), "#notes.title =" + note + " @0.50,0.21 focused")
        << "the typed text is the title's value in the next snapshot: " << shown(reread);
    auto body = agent.askUntilHeld("type --selector.id notes.body --text Bread", "\n");
    EXPECT_TRUE(body.holds) << shown(body);
    auto both = snapshot();
    EXPECT_EQ(fieldLine(both.out, "#notes.title"), "#notes.title =" + note + " @0.50,0.21") << shown(both);
    EXPECT_TRUE(fieldLine(both.out, "#notes.body").starts_with("#notes.body =Bread @")) << shown(both);

    // The catalogue's rows below the fold come into view by scrolling.
    agent.ask("press --key home", "\n");
    auto catalogue = agent.askUntilHeld("tap --selector.text Catalogue", "\n");
    EXPECT_TRUE(catalogue.holds) << shown(catalogue);
    EXPECT_TRUE(eventually([&] { return frontmost().find("Catalogue") != std::string::npos; }))
        << frontmost();
    // The phone's tree clips a row below the fold to the screen's bottom edge.
    auto before = snapshot();
    EXPECT_GE(centreY(before.out, "Item 40"), 1.0) << "row 40 starts below the fold: " << shown(before);
    auto scrolled = agent.askUntilHeld("scroll_to --selector.text \"Item 40\"", "\n");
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

    auto rotated = agent.askUntilHeld("orientation --orientation landscapeLeft", "\n");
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
// (its display dump), and no corner problem is logged. The photograph goes to $OBRISK_KEEP_SNAPSHOTS
// when set.
TEST_F(AndroidRoad, TheWindowShowsThePhoneWithItsOwnCorners) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show the window";
    }
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"developerMode": true, "lastSelectedDevice": ")" << id << "\"}";
    std::vector<std::string> shown = environment;
    shown.push_back("DISPLAY=" + screen.display());
    shown.push_back("QT_QPA_PLATFORM=xcb");
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .error = true});
    std::string log;
    ASSERT_TRUE(testing::readUntil(app.error(), log, " live\n", 90s)) << log;
    EXPECT_NE(log.find("Showing "), std::string::npos) << log;
    const fs::path scratch = home.root / "android-window.png";
    EXPECT_TRUE(screen.waitForWord("Live", scratch, 60s))
        << "the phone is not shown live: " << screen.lastRead();
    std::this_thread::sleep_for(1s); // the first pictures reach the window a moment after the pill
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-android-phone.png");

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    testing::readUntil(app.error(), log, "(the end of its output)", 1s);
    EXPECT_EQ(log.find("corner"), std::string::npos) << "the corners were read without a problem: " << log;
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

    std::vector<std::string> shown = environment;
    shown.push_back("DISPLAY=" + screen.display());
    shown.push_back("QT_QPA_PLATFORM=xcb");
    testing::SpawnedChild app(bin("ObriskDevices"), {}, {.environment = shown, .error = true});
    std::string log;
    ASSERT_TRUE(testing::readUntil(app.error(), log, " live\n", 90s)) << log;
    const fs::path scratch = home.root / "android-apps.png";
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    const fs::path pictures = keep && *keep ? fs::path(keep) : home.root;
    // The pointer rests outside the window while the screen is read: over a word it hides letters.
    const testing::ScreenPoint aside{10, 10};

    testing::AppsCardOnScreen card{screen, scratch};
    ASSERT_TRUE(card.findSystemBox());
    ASSERT_NO_FATAL_FAILURE(card.install(apk));
    screen.move(aside);
    // The row is named by the package (the phone's package list gives no labels).
    std::optional<testing::ScreenPoint> row = screen.waitForSteadyWord(package, scratch, 90s);
    ASSERT_TRUE(row) << "the package was not listed: " << screen.lastRead();
    EXPECT_TRUE(installed()) << "the phone has no such package";

    card.pressRowButton(*row, card.launch);
    EXPECT_TRUE(eventually(running, 30s)) << "the app does not run";
    screen.photograph(pictures / "window-android-apps-tab.png");
    card.pressRowButton(*row, card.stop);
    EXPECT_TRUE(eventually([&] { return !running(); }, 30s)) << "the app still runs";

    // A row menu's item asks its question in the row; the answer's button stands beside Cancel.
    auto chooseAndConfirm = [&](const std::string& item) {
        card.pressRowButton(*row, card.more);
        std::optional<testing::ScreenPoint> chosen = screen.waitForWord(item, scratch, 30s);
        ASSERT_TRUE(chosen) << "no row menu: " << screen.lastRead();
        screen.click(*chosen);
        screen.move(aside);
        std::optional<testing::ScreenPoint> cancel = screen.waitForSteadyWord("Cancel", scratch, 30s);
        ASSERT_TRUE(cancel) << "no question: " << screen.lastRead();
        screen.click({cancel->x + 75, cancel->y});
    };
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
    ASSERT_NO_FATAL_FAILURE(chooseAndConfirm("Clear"));
    EXPECT_TRUE(eventually([&] { return !noted(); }, 30s)) << "the app's data is still there";

    ASSERT_NO_FATAL_FAILURE(chooseAndConfirm("Uninstall"));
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
    std::vector<std::string> shown = environment;
    shown.push_back("DISPLAY=" + screen.display());
    shown.push_back("QT_QPA_PLATFORM=xcb");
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

    const fs::path scratch = home.root / "android-logs.png";
    std::optional<testing::ScreenPoint> steady = screen.waitForWord("Steady line", scratch, 60s);
    EXPECT_TRUE(steady) << "no line of Chatter in the Logs tab: " << screen.lastRead();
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
    // and the package list) can take seconds, so two are waited for rather than timed.
    polls();
    std::ptrdiff_t shownPolls = 0;
    EXPECT_TRUE(eventually([&] { return (shownPolls += polls()) >= 2; }, 20s))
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
    // A poll already on its way may still finish; from then on nothing is asked.
    std::this_thread::sleep_for(2s);
    polls();
    std::this_thread::sleep_for(3s);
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

} // namespace
} // namespace obrisk
