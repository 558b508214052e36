// The Build pane of the window app as a person uses it, on a real X server: the card stands open
// beside the shown testbed Android phone; the person adds a folder of seven projects through the
// folder dialog, sees six and then all seven, starts a build that never ends and cancels it, builds
// and runs the Gradle project (the phone shows its app) and reads the timings. Started again over
// the testbed simulator, the app remembers the folder, and the Xcode project builds and runs there.
// The screen is photographed at each step (into $OBRISK_KEEP_SNAPSHOTS when set).

#include "AdbdBridge.h"
#include "AdbdHarness.h"
#include "AgentAppFixture.h"
#include "AgentHome.h"
#include "AppsCardOnScreen.h"
#include "BoundedWait.h"
#include "ChildOutput.h"
#include "ControlPresses.h"
#include "Runtime/JSONValue.h"
#include "SpawnedChild.h"
#include "TestbedBoot.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;

std::string bin(const std::string& name) {
    return std::string(OBRISK_BIN_DIR) + "/" + name;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void copyFixture(const std::string& name, const fs::path& to) {
    fs::copy(fs::path(OBRISK_SOURCE_DIR) / "tests/DeviceManagement/fixtures" / name, to,
             fs::copy_options::recursive);
}

// The folder the person adds: two Gradle projects that build for real (one of them told to hang),
// two more that are never built, the Xcode project, and React Native, Expo and Flutter folders.
// Seven of them build for Android; four for the simulator.
void writeProjects(const fs::path& root) {
    for (const char* gradle : {"Market", "Harbor", "Orchard", "Meadow"}) {
        copyFixture("GradleShop", root / gradle);
    }
    std::ofstream(root / "Harbor" / ".cue") << "hang";
    copyFixture("XcodeShop", root / "Bakery");
    fs::create_directories(root / "Lantern");
    std::ofstream(root / "Lantern" / "package.json") << R"({"dependencies": {"react-native": "0.76.0"}})";
    fs::create_directories(root / "Compass");
    std::ofstream(root / "Compass" / "package.json") << R"({"dependencies": {"expo": "52.0.0"}})";
    fs::create_directories(root / "Pebble");
    std::ofstream(root / "Pebble" / "pubspec.yaml")
        << "name: pebble\nflutter:\n  uses-material-design: true\n";
}

struct BuildPane : ::testing::Test {
    testing::XvfbScreen screen;
    testing::AgentHome home{false};
    testbed::TestbedHarness simulators;
    TestbedDevice phone = simulators.bootNew("Build Phone");
    testbed::AdbdHarness device{"TBBUILD" + std::to_string(::getpid())};
    const std::string androidID = "android:" + device.serial();
    fs::path projects = home.root / "Projects";
    fs::path kept = [] {
        const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
        return fs::path(keep && *keep ? keep : "");
    }();
    std::vector<std::string> environment;
    fs::path said = home.root / "app.err";

    void SetUp() override {
        if (!screen.usable()) {
            GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and use the window";
        }
        if (kept.empty()) {
            kept = home.root;
        }
        // The bridge sits in an SDK whose build tools are the stand-in SDK's: a build's package check
        // reads them beside it.
        const fs::path tools = home.root / "sdk" / "platform-tools";
        fs::create_directories(tools);
        fs::create_directory_symlink(fs::path(OBRISK_BIN_DIR).parent_path() /
                                         "testbed/Android/Sdk/build-tools",
                                     home.root / "sdk" / "build-tools");
        std::map<std::string, std::string> extra = simulators.environment();
        extra["OBRISK_ADB"] = testbed::bridgeScript(device, tools).string();
        environment = home.environment(extra);
        for (const std::string& entry : screen.appEnvironment()) {
            environment.push_back(entry);
        }
        fs::create_directories(projects);
        writeProjects(projects);
        // The Build card stands open beside either device.
        const std::string layout =
            R"("{\"entries\":[{\"id\":\"build\",\"side\":\"right\",\"collapsed\":false,)"
            R"(\"minimized\":false,\"lastTouched\":1}]}")";
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
            << R"({"developerMode": true, "agentsMayUseAllVirtualDevices": true, "lastSelectedDevice": ")"
            << androidID << R"(", "devicePaneLayout.androidPhone": )" << layout
            << R"(, "devicePaneLayout.simulator": )" << layout << "}";
    }

    // The window app, once it shows its device live. Its standard error goes to a file: a pipe nobody reads
    // while the screen is read would stall it.
    std::unique_ptr<testing::SpawnedChild> launch() {
        fs::remove(said);
        auto app = std::make_unique<testing::SpawnedChild>(
            bin("ObriskDevices"), std::vector<std::string>{},
            testing::SpawnedChild::Options{.environment = environment, .errorFile = said.string()});
        // The rows offer their buttons once the shown device is live.
        EXPECT_TRUE(eventually([&] { return slurp(said).find(" live\n") != std::string::npos; }, 120s))
            << slurp(said);
        return app;
    }
    void quit(testing::SpawnedChild& app) {
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(), 0) << slurp(said);
    }

    // The person clicks the Build & Run button of the row of `project` once it takes presses (the
    // rows offer it once the shown device is live, and disable it while another build runs); false
    // (with a failure) when it does not within `within`.
    bool buildAndRun(const std::string& project, std::chrono::seconds within = 60s) {
        const std::string row = project + ", ";
        if (!testing::pressSteadyIn(
                screen, [&](const testing::Control& control) { return control.name.starts_with(row); },
                testing::named("Build & Run", "push button"), within, "Build & Run of " + project)) {
            return false;
        }
        // The pointer leaves the button: its tooltip would cover the row's phase line.
        screen.move({4, testing::XvfbScreen::height - 4});
        return true;
    }
    void photograph(const std::string& name) { screen.photograph(kept / (name + ".png")); }

    std::string shell(const std::string& command) {
        return device.adb({"-s", device.token(), "shell", command}).out;
    }
    // The runs the history file holds, as its text.
    std::string history() const { return slurp(home.root / "data" / "Obrisk" / "Devices" / "builds.json"); }
};

TEST_F(BuildPane, APersonAddsProjectsBuildsCancelsAndRunsOnThePhoneAndTheSimulator) {
    auto app = launch();
    ASSERT_TRUE(app);
    const testing::AccessibilityTree& controls = screen.controls();
    ASSERT_TRUE(controls.waitFor(testing::named("No projects yet", "label"), 120s))
        << "the Build card is not open:\n"
        << controls.lastRead();

    // Add Folder… opens the folder dialog; the person types the folder into its focused field and
    // presses Return.
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Add Folder…", "push button"), 30s, "Add Folder…"));
    const auto folderField = testing::named("Directory:", "text");
    ASSERT_TRUE(controls.waitFor(
        [&](const testing::Control& field) { return folderField(field) && field.is("focused"); }, 60s))
        << "no folder dialog with its field focused:\n"
        << controls.lastRead();
    screen.type(projects.string());
    screen.keys("Return");

    // Seven projects build for the phone: six show, and the switch offers all seven.
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Show all 7", "push button"), 120s, "Show all 7"))
        << "the scan did not list seven projects";
    photograph("window-build-pane-six-of-seven");
    ASSERT_TRUE(controls.waitFor(testing::named("Show recent", "push button"), 30s)) << controls.lastRead();
    photograph("window-build-pane-seven-projects");

    // A build that never ends: its phase shows with Cancel, and Cancel ends it.
    ASSERT_TRUE(buildAndRun("Harbor"));
    const auto cancel = testing::named("Cancel", "push button");
    ASSERT_TRUE(controls.waitFor(cancel, 120s)) << "no running build:\n" << controls.lastRead();
    EXPECT_TRUE(controls.waitFor(testing::showing("Building", "label"), 30s)) << controls.lastRead();
    photograph("window-build-pane-running");
    ASSERT_TRUE(testing::pressSteady(screen, cancel, 30s, "Cancel"));
    ASSERT_TRUE(controls.waitFor(testing::named("Cancelled", "label"), 60s)) << controls.lastRead();
    EXPECT_TRUE(eventually([&] { return history().find("\"cancelled\"") != std::string::npos; }, 30s))
        << history();

    // The Gradle project builds, installs and launches: the phone shows its app, and the timings
    // of its module and the recent runs show under the result.
    ASSERT_TRUE(buildAndRun("Market"));
    EXPECT_TRUE(controls.waitFor(testing::named("Launched com.example.shop", "label"), 300s))
        << "the build did not end in a launch:\n"
        << controls.lastRead() << "\n"
        << slurp(said);
    EXPECT_TRUE(eventually(
        [&] { return shell("dumpsys window").find("com.example.shop") != std::string::npos; }, 60s))
        << shell("dumpsys window");
    EXPECT_TRUE(controls.waitFor(testing::named(":app, 1 build", "label"), 30s)) << "no timings:\n"
                                                                                 << controls.lastRead();
    EXPECT_TRUE(controls.waitFor(testing::named("Recent", "label"), 30s)) << controls.lastRead();
    photograph("window-build-pane-insights");
    quit(*app);
    shell("pm uninstall com.example.shop");

    // Over the simulator the app remembers the folder; the Xcode project builds and runs there.
    const fs::path settingsFile = home.root / "config" / "Obrisk" / "settings.json";
    JSONValue settings = JSONValue::parse(slurp(settingsFile));
    ASSERT_NE(settings.asObject(), nullptr);
    (*settings.asObject())["lastSelectedDevice"] = JSONValue("sim:" + phone.udid);
    // The Apps card stands open beside the simulator too: the app the build installs joins its list.
    (*settings.asObject())["devicePaneTab.apps"] = JSONValue("apps");
    (*settings.asObject())["devicePaneLayout.simulator"] = JSONValue(
        R"({"entries":[{"id":"build","side":"right","collapsed":false,"minimized":false,"lastTouched":1},)"
        R"({"id":"apps","side":"left","collapsed":false,"minimized":false,"lastTouched":2}]})");
    std::string written;
    settings.write(written);
    std::ofstream(settingsFile) << written;
    app = launch();
    ASSERT_TRUE(app);
    ASSERT_TRUE(buildAndRun("Bakery", 180s));
    EXPECT_TRUE(controls.waitFor(testing::named("Launched com.example.shop", "label"), 300s))
        << "the build did not end in a launch:\n"
        << controls.lastRead() << "\n"
        << slurp(said);
    EXPECT_TRUE(eventually([&] { return testing::frontmost(phone) == "com.example.shop"; }, 60s))
        << testing::frontmost(phone);
    EXPECT_TRUE(testing::AppsCardOnScreen{screen}.row("Shop", 60s))
        << "the Apps card does not list the built app";
    photograph("window-build-pane-simulator");
    quit(*app);
    const std::string runs = history();
    EXPECT_NE(runs.find("\"xcode\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("\"succeeded\""), std::string::npos) << runs;
}

} // namespace
} // namespace obrisk
