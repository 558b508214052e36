// Emulators end to end, on the stand-in SDK's testbed emulator behind the real adb: an agent starts an
// AVD through obrisk-devices and the headless app and shuts it down again; its screenshots right after
// input and after a turn show the screen as it is; a Lean copy's saved snapshot
// starts with the phone as it was saved (the Notes text typed before); an agent starts, calls and
// stops the iOS + Android pair; and in the window, Device >
// Start iOS + Android boots the testbed simulator and the emulator side by side, both live, until the
// stage's Stop Both ends them; then a Lean emulator made with New Device… starts and shows live; and a
// pair started over the simulator on the compact window's stage opens the emulator beside it; and
// the window shows what the emulator shows when the emulator's stream stops following it; and a Studio
// clip of the emulator recorded from the window counts its pictures and holds its touches.

#include "AgentHome.h"
#include "ChildOutput.h"
#include "ControlPresses.h"
#include "DeviceManagement/FleetService.h"
#include "DeviceManagement/ProcessRunner.h"
#include "Devices/Android/Guest/EmulatorSnapshots.h"
#include "Devices/Android/Guest/GuestTools.h"
#include "EmulatorLookalike.h"
#include "OwnNetwork.h"
#include "RunToEnd.h"
#include "Runtime/JSONValue.h"
#include "ShellSession.h"
#include "SpawnedChild.h"
#include "StudioCardOnScreen.h"
#include "TestbedBoot.h"
#include "XvfbScreen.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A loopback port nobody listens on now, for the test's own adb server.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The app starts its emulators at the first free console ports (5554 on), which every adb server on
// the loopback scans: each process of this suite has a network of its own, so that no other test's adb
// server finds these emulators and this suite's finds no other test's (each stand-in emulator's screen
// is its own, so emulators of one port in two networks never meet).
// Meanwhile an emulator of someone else's runs on each of those ports in the machine's own network,
// as a contributor's emulator or another program's may: the app, which finds an emulator's process
// among all of the machine's processes, must still take this suite's emulators for its own.
struct OwnNetwork : ::testing::Environment {
    void SetUp() override {
        for (int port = 5554; port <= 5560; port += 2) {
            others.push_back(std::make_unique<testing::EmulatorLookalike>(
                port, testing::EmulatorLookalike::Network::thisOne));
            ASSERT_TRUE(others.back()->running()) << others.back()->why();
        }
        const std::string why = testing::enterOwnNetwork();
        ASSERT_TRUE(why.empty()) << why;
    }
    void TearDown() override { others.clear(); }
    std::vector<std::unique_ptr<testing::EmulatorLookalike>> others;
};
[[maybe_unused]] ::testing::Environment* const ownNetwork =
    ::testing::AddGlobalTestEnvironment(new OwnNetwork);

// A private home with one AVD of the stand-in SDK ("Pair Emu") and one shut-down testbed simulator,
// an adb server of the test's own, and the app and its clients over them. Whatever still runs at the
// end (emulators, the simulator, the adb server) is ended.
struct EmulatorRoad : ::testing::Test {
    inline static const fs::path sdk = fs::path(OBRISK_BIN_DIR).parent_path() / "testbed" / "Android" / "Sdk";
    static constexpr const char* avd = "PairEmu";

    testbed::TestbedHarness testbed;
    TestbedDevice phone = testbed.create("Pair Phone");
    testing::AgentHome home;
    std::vector<std::string> environment = makeEnvironment();
    std::string log;

    std::vector<std::string> makeEnvironment() const {
        std::map<std::string, std::string> extra = testbed.environment();
        extra["ANDROID_HOME"] = sdk.string();
        extra["ANDROID_ADB_SERVER_PORT"] = std::to_string(freePort());
        extra["JAVA_HOME"] = "/usr/lib/jvm/java-17-openjdk-amd64";
        // The testbed iPhone's device tool, as the main job sets it.
        extra["OBRISK_DEVICECTL"] = bin("testbed-devicectl");
        return home.environment(extra);
    }

    void SetUp() override {
        testing::ChildResult made =
            testing::runChild((sdk / "cmdline-tools/latest/bin/avdmanager").string(),
                              {"create", "avd", "-n", avd, "-k",
                               "system-images;android-35;google_apis;arm64-v8a", "-d", "pixel_6"},
                              {}, &environment);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }

    void TearDown() override {
        for (const std::string& serial : emulators()) {
            adb({"-s", serial, "emu", "kill"});
        }
        adb({"kill-server"});
        testbed::TestbedBoot::shutdown(phone);
    }

    testing::ChildResult adb(const std::vector<std::string>& arguments) {
        return testing::runChild((sdk / "platform-tools/adb").string(), arguments, {}, &environment, 20s);
    }
    testing::ChildResult client(const std::vector<std::string>& arguments) {
        return testing::runChild(bin("obrisk-devices"), arguments, {}, &environment, 180s);
    }
    // The serials of the emulators the adb server knows.
    std::vector<std::string> emulators() {
        std::vector<std::string> serials;
        std::istringstream lines(adb({"devices"}).out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("emulator-")) {
                serials.push_back(line.substr(0, line.find('\t')));
            }
        }
        return serials;
    }
    // The app's row of `id` in its device list, as JSON text; empty when it lists none.
    std::string row(const std::string& id) {
        const std::string listed = client({"list"}).out;
        const std::size_t at = listed.find("\"id\":\"" + id + "\"");
        if (at == std::string::npos) {
            return {};
        }
        const std::size_t open = listed.rfind('{', at);
        return listed.substr(open, listed.find('}', at) - open + 1);
    }
    bool rowSays(const std::string& id, const std::string& detail) {
        return row(id).find("\"detail\":\"" + detail + "\"") != std::string::npos;
    }
    // Whether an agent's boot of `id` answered `booted` with the emulator running. The app reads the
    // inventory once after a boot: on a loaded machine that read may not confirm the emulator yet,
    // and the answer then says to list the devices, which is what an agent does until its row runs.
    bool runsAfter(const testing::ChildResult& booted, const std::string& id) {
        if (booted.status == 0) {
            return true;
        }
        return booted.err.find(
                   "The emulator booted but inventory has not confirmed it yet. Call device_list.") !=
                   std::string::npos &&
               eventually([&] { return rowSays(id, "Running"); }, 60s);
    }

    // The AVD's folder: under ANDROID_AVD_HOME, else under the home's .android/avd.
    fs::path avdFolder() const {
        std::string avdHome;
        for (const std::string& pair : environment) {
            if (pair.starts_with("ANDROID_AVD_HOME=")) {
                avdHome = pair.substr(17);
            } else if (pair.starts_with("HOME=") && avdHome.empty()) {
                avdHome = pair.substr(5) + "/.android/avd";
            }
        }
        return fs::path(avdHome) / (std::string(avd) + ".avd");
    }

    // An agent's boot of `id` once the app lists it stopped, until it runs.
    void bootListed(const std::string& id) {
        ASSERT_TRUE(eventually([&] { return rowSays(id, "Stopped"); }, 60s)) << client({"list"}).out << log;
        testing::ChildResult booted = client({"boot", id});
        ASSERT_TRUE(runsAfter(booted, id)) << booted.err << log;
    }

    std::unique_ptr<testing::SpawnedChild> launchHeadless() {
        auto app = std::make_unique<testing::SpawnedChild>(
            bin("ObriskDevices"), std::vector<std::string>{"--agent"},
            testing::SpawnedChild::Options{.environment = environment, .error = true});
        EXPECT_TRUE(testing::readUntil(app->error(), log, "Launched headless for agents", 60s, log.size()))
            << log;
        return app;
    }
    // The window app on `screen`, with `settings` (JSON) written first; what it says goes to a file
    // that windowLog() reads.
    std::unique_ptr<testing::SpawnedChild> launchWindow(const testing::XvfbScreen& screen,
                                                        const std::string& settings) {
        std::ofstream(home.root / "config" / "Obrisk" / "settings.json") << settings;
        std::vector<std::string> shownEnvironment = environment;
        for (const std::string& entry : screen.appEnvironment()) {
            shownEnvironment.push_back(entry);
        }
        return std::make_unique<testing::SpawnedChild>(
            bin("ObriskDevices"), std::vector<std::string>{},
            testing::SpawnedChild::Options{.environment = shownEnvironment,
                                           .errorFile = windowSaid().string()});
    }
    static constexpr const char* noWindowText =
        "Xvfb, ffmpeg and xdotool are needed to show and use the window";
    // The window app (agents allowed, developer mode) once the person clicked the AVD's row and its
    // picture shows live on the stage; none without a screen to show it on.
    // `settings` ("key": value pairs, each followed by a comma) are written too.
    std::unique_ptr<testing::SpawnedChild> showLiveInWindow(const testing::XvfbScreen& screen,
                                                            const std::string& settings = {}) {
        if (!screen.usable()) {
            return nullptr;
        }
        auto app = launchWindow(
            screen, "{" + settings + R"("agentsMayUseAllVirtualDevices": true, "developerMode": true})");
        EXPECT_TRUE(eventually([&] { return windowLog().find("app: Launched") != std::string::npos; }, 90s))
            << windowLog();
        const testing::AccessibilityTree& controls = screen.controls();
        // The welcome list is at most 180 high: the row is turned into view before it is clicked.
        std::optional<testing::Control> row =
            testing::waitForWhole(screen, testing::showing(std::string(avd) + ", "), 120s);
        EXPECT_TRUE(row) << "the AVD is not listed:\n" << controls.lastRead();
        if (row) {
            screen.click(row->centre());
            EXPECT_TRUE(eventually(
                [&] {
                    return windowLog().find(std::string("Showing ") + avd + " live") != std::string::npos;
                },
                180s))
                << windowLog() << controls.lastRead();
            EXPECT_TRUE(testing::waitForLiveStage(controls, 60s)) << controls.lastRead();
        }
        return app;
    }
    fs::path windowSaid() const { return home.root / "window.err"; }
    std::string windowLog() const {
        std::ifstream file(windowSaid());
        return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    int quit(testing::SpawnedChild& app) {
        app.signal(SIGTERM);
        const int status = app.wait();
        testing::readUntil(app.error(), log, "(the end of its output)", 1s);
        return status;
    }
};

TEST_F(EmulatorRoad, AnAgentBootsAnEmulatorAndShutsItDown) {
    auto app = launchHeadless();
    const std::string id = std::string("avd:") + avd;
    ASSERT_TRUE(eventually([&] { return rowSays(id, "Stopped"); }, 60s)) << client({"list"}).out << log;

    testing::ChildResult booted = client({"boot", id});
    ASSERT_TRUE(runsAfter(booted, id)) << booted.err << log;
    if (booted.status == 0) {
        EXPECT_EQ(booted.out, "{\"deviceId\":\"" + id + "\",\"done\":\"boot\"}\n") << booted.err;
    }
    // The running emulator is the AVD's own row, not a row of its serial.
    EXPECT_TRUE(rowSays(id, "Running")) << client({"list"}).out;
    ASSERT_EQ(emulators().size(), 1u) << adb({"devices"}).out;
    EXPECT_EQ(adb({"-s", emulators().front(), "emu", "avd", "name"}).out, std::string(avd) + "\r\nOK\r\n")
        << (testing::readUntil(app->error(), log, "\x01", 2s), log);

    testing::ChildResult stopped = client({"shutdown", id});
    EXPECT_EQ(stopped.status, 0) << stopped.err << (testing::readUntil(app->error(), log, "\x01", 2s), log);
    EXPECT_TRUE(eventually([&] { return emulators().empty(); }, 30s)) << adb({"devices"}).out;
    EXPECT_TRUE(eventually([&] { return rowSays(id, "Stopped"); }, 30s)) << client({"list"}).out;
    EXPECT_EQ(quit(*app), 0) << log;
}

// An agent that acts and then looks sees the screen as it is. A full-size screenshot taken right
// after a tap or a press of Home, while the phone still draws the change, is a whole picture every
// time; and once the phone is turned to landscape, its pictures are turned too (wider than tall, the
// landscape screen upright) and a tap lands where its element is on the turned screen. The turned
// Settings page is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(EmulatorRoad, AnAgentsScreenshotsRightAfterInputAndAfterATurnShowTheScreenAsItIs) {
    auto app = launchHeadless();
    const std::string id = std::string("avd:") + avd;
    ASSERT_NO_FATAL_FAILURE(bootListed(id));

    ShellSession agent(id, environment);
    auto ready = agent.ask("wait --selector.text Settings --timeoutMs 60000", "\"matched\":true");
    ASSERT_TRUE(ready.holds) << shown(ready);
    const fs::path shot = home.root / "emulator-shot.png";
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        if (round % 2 == 0) {
            auto opened = agent.ask("tap --selector.text Settings", "\n");
            EXPECT_TRUE(opened.holds) << shown(opened);
        } else {
            auto pressed = agent.ask("press --key home", "\n");
            EXPECT_TRUE(pressed.holds) << shown(pressed);
        }
        auto looked = agent.ask("screenshot --format png --out " + shot.string(), shot.string());
        EXPECT_TRUE(looked.holds) << shown(looked);
        EXPECT_EQ(testing::pngSize(shot), (std::pair<std::uint32_t, std::uint32_t>{1170, 2532}));
        fs::remove(shot);
    }

    auto turned = agent.ask("orientation --orientation landscapeLeft", "\n");
    ASSERT_TRUE(turned.holds) << shown(turned);
    auto looked = agent.ask("screenshot --format png --maxEdge 256 --out " + shot.string(), shot.string());
    EXPECT_TRUE(looked.holds) << shown(looked);
    EXPECT_EQ(testing::pngSize(shot), (std::pair<std::uint32_t, std::uint32_t>{255, 118}))
        << "the turned phone's picture is turned upright";
    auto opened = agent.ask("tap --selector.text Settings", "\n");
    EXPECT_TRUE(opened.holds) << shown(opened);
    auto settings = agent.ask("wait --selector.text \"Airplane Mode\" --timeoutMs 30000", "\"matched\":true");
    EXPECT_TRUE(settings.holds) << shown(settings);
    if (const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS"); keep && *keep) {
        agent.ask("screenshot --format png --maxEdge 800 --out " +
                      (fs::path(keep) / "emulator-landscape-settings.png").string(),
                  "png");
    }
    agent.end();
    EXPECT_EQ(quit(*app), 0) << log;
}

// On an emulator a tap goes down the emulator's input stream and typed text through the on-device
// helper. On a guest too loaded to take touches at once (each reaches the phone a second late), the
// text typed into a tapped field waits for the field's focus and lands in it; a tap that gives no
// field the focus fails the call, and its text is typed nowhere.
TEST_F(EmulatorRoad, TypingIntoATappedFieldWaitsForItsFocusOnALoadedGuest) {
    const fs::path config = avdFolder() / "config.ini";
    ASSERT_TRUE(fs::exists(config)) << config;
    std::ofstream(config, std::ios::app) << "testbed.touch.delay=1\n";
    auto app = launchHeadless();
    const std::string id = std::string("avd:") + avd;
    ASSERT_NO_FATAL_FAILURE(bootListed(id));
    {
        ShellSession agent(id, environment);
        auto waitFor = [&](const std::string& selector) {
            auto shows = agent.ask("wait " + selector + " --timeoutMs 60000", "\"matched\":true");
            EXPECT_TRUE(shows.holds) << shown(shows);
        };
        waitFor("--selector.text Notes");
        EXPECT_TRUE(agent.ask("tap --selector.text Notes", "\n").holds);
        waitFor("--selector.id notes.title");
        auto lost = agent.ask("type --selector.text Notes --text Lost", "\n");
        EXPECT_NE(lost.err.find("took no text field's focus, so nothing was typed."), std::string::npos)
            << shown(lost);
        auto typed = agent.ask("type --selector.id notes.title --text Milk", "\n");
        EXPECT_TRUE(typed.holds && typed.err.empty()) << shown(typed);
        EXPECT_NE(typed.out.find("\"typed\":4"), std::string::npos) << shown(typed);
        auto read = agent.ask("snapshot --format text", "#notes.title =Milk");
        EXPECT_TRUE(read.holds) << shown(read);
        EXPECT_EQ(read.out.find("Lost"), std::string::npos) << shown(read);
        EXPECT_EQ(agent.end(), agent.expectedStatus());
    }
    EXPECT_EQ(client({"shutdown", id}).status, 0) << log;
    EXPECT_EQ(quit(*app), 0) << log;
}

// An agent boots a Lean copy, types a note, and the note is saved in a snapshot the way the app saves
// one (its receipt beside the emulator's own); after a shutdown, a boot from that snapshot shows the note.
TEST_F(EmulatorRoad, ASnapshotStartShowsThePhoneAsItWasSaved) {
    auto app = launchHeadless();
    ASSERT_TRUE(eventually([&] { return rowSays(std::string("avd:") + avd, "Stopped"); }, 60s))
        << client({"list"}).out << log;
    testing::ChildResult lean = client({"boot", std::string("avd:") + avd, "--profile", "lean"});
    const std::string copy = std::string(avd) + "_obrisk_slim";
    const std::string id = "avd:" + copy;
    ASSERT_TRUE(runsAfter(lean, id)) << lean.err << log;
    if (lean.status == 0) {
        EXPECT_NE(lean.out.find("\"deviceId\":\"" + id + "\""), std::string::npos) << lean.out;
    }

    const std::string note = "Milk for the pair";
    {
        ShellSession agent(id, environment);
        // Each element is acted on once the phone's tree shows it.
        auto waitFor = [&](const std::string& selector) {
            auto shows = agent.ask("wait " + selector + " --timeoutMs 60000", "\"matched\":true");
            EXPECT_TRUE(shows.holds) << shown(shows);
        };
        waitFor("--selector.text Notes");
        auto tapped = agent.ask("tap --selector.text Notes", "\n");
        EXPECT_TRUE(tapped.holds) << shown(tapped);
        // The field is typed into only once the phone shows it focused: on an emulator the tap goes
        // down the emulator's own input stream and the text through the on-device helper, and a busy
        // machine can let the text overtake the tap. Fill waits for each of its stages to show in the
        // tree, the typed value last.
        waitFor("--selector.text Title");
        auto typed = agent.ask("fill --selector.text Title --text \"" + note + "\" --timeoutMs 30000", "\n");
        EXPECT_TRUE(typed.holds && typed.err.empty()) << shown(typed);
        auto read = agent.ask("snapshot --format text", "#notes.title =" + note + " @0.50,0.21 focused");
        EXPECT_TRUE(read.holds) << shown(read);
        EXPECT_EQ(agent.end(), agent.expectedStatus());
    }
    ASSERT_EQ(emulators().size(), 1u) << adb({"devices"}).out;

    // The save runs in this process with the app's own snapshot code, its tools pointed at this home.
    for (const std::string& pair : environment) {
        const std::size_t equals = pair.find('=');
        ::setenv(pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str(), 1);
    }
    FleetService::Setup setup = FleetService::processSetup();
    auto fleet = std::make_shared<FleetService>(setup);
    const EmulatorSnapshots snapshots(
        {GuestTools(std::make_shared<SystemProcessRunner>(), sdk / "platform-tools/adb", bin("perfprobe")),
         sdk, [fleet](const std::string& name) { return fleet->ownedSlimAVDDirectory(name); },
         [fleet](const std::string& name) { return fleet->emulatorProfile(name); },
         std::make_shared<SystemProcessRunner>(), "/bin/ps", &Clock::live()});
    runToEnd(snapshots.change(copy, emulators().front(), EmulatorSnapshots::Action::save, "Demo"));

    ASSERT_EQ(client({"shutdown", id}).status, 0) << log;
    ASSERT_TRUE(eventually([&] { return emulators().empty(); }, 30s)) << adb({"devices"}).out;

    testing::ChildResult resumed = client({"boot", id, "--snapshot", "Demo"});
    ASSERT_TRUE(runsAfter(resumed, id)) << resumed.err << log;
    if (resumed.status == 0) {
        EXPECT_NE(resumed.out.find("\"snapshot\":\"Demo\""), std::string::npos) << resumed.out;
    }
    {
        ShellSession agent(id, environment);
        // The restored phone's tree comes once its screen is up again.
        auto shows = agent.ask("wait --selector.id notes.title --timeoutMs 60000", "\"matched\":true");
        EXPECT_TRUE(shows.holds) << shown(shows);
        auto read = agent.ask("snapshot --format text", "=" + note);
        EXPECT_TRUE(read.holds) << "the saved note shows after the snapshot start: " << shown(read);
        EXPECT_EQ(agent.end(), agent.expectedStatus());
    }
    EXPECT_EQ(client({"shutdown", id}).status, 0) << log;
    EXPECT_EQ(quit(*app), 0) << log;
}

// An agent's iOS + Android pair over one connection of the command-line tool (a shell holds what it
// opens): device_pair_start boots a Lean copy of the AVD beside the testbed simulator the agent booted
// and opens both, device_pair_call takes both screenshots at once into one reply whose picture bytes
// are the simulator's followed by the emulator's, which the tool writes to one file, and
// device_pair_stop shuts both down. The person
// lets agents use every virtual device.
TEST_F(EmulatorRoad, AnAgentStartsCallsAndStopsThePair) {
    std::ofstream(home.root / "config" / "Obrisk" / "settings.json")
        << R"({"agentsMayUseAllVirtualDevices": true, "developerMode": true})";
    auto app = launchHeadless();
    const std::string simulatorID = "sim:" + phone.udid;
    const std::string copyID = std::string("avd:") + avd + "_obrisk_slim";
    ASSERT_TRUE(eventually([&] { return rowSays(std::string("avd:") + avd, "Stopped"); }, 60s))
        << client({"list"}).out << log;
    ASSERT_TRUE(eventually([&] { return !row(simulatorID).empty(); }, 60s)) << client({"list"}).out << log;
    testing::ChildResult booted = client({"boot", simulatorID});
    ASSERT_EQ(booted.status, 0) << booted.out << booted.err << log;

    ShellSession agent(simulatorID, environment);
    // The reply's own "open" comes last (its keys are sorted): true once both members are open.
    auto started = agent.ask("pair-start", "\"open\":true}\n", 300s);
    EXPECT_TRUE(started.holds) << shown(started) << log;
    EXPECT_NE(started.out.find("\"deviceId\":\"" + copyID + "\""), std::string::npos) << started.out;
    EXPECT_NE(started.out.find("\"deviceId\":\"" + simulatorID + "\""), std::string::npos) << started.out;
    EXPECT_TRUE(eventually([&] { return rowSays(copyID, "Running"); }, 60s)) << client({"list"}).out;

    // The pictures are small ones: the stand-in emulator, sanitised and beside a whole test run, can
    // take longer than the frame's two seconds to hand over a full-size one. The file's name is the
    // only line printed; the file holds the simulator's picture and then the emulator's.
    const fs::path both = home.root / "both.bin";
    const std::string png = "\x89PNG\r\n\x1a\n";
    auto shot = agent.ask("pair-call --method device_screenshot --params.format png --params.maxEdge 480 "
                          "--params.settle false --out " +
                              both.string(),
                          both.string() + "\n", 120s);
    std::string bytes;
    const bool twoPictures = [&] {
        if (!shot.holds || shot.out != both.string() + "\n") {
            return false;
        }
        std::ifstream file(both, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        const std::size_t second = bytes.find(png, 1);
        return bytes.starts_with(png) && second != std::string::npos &&
               bytes.find(png, second + 1) == std::string::npos;
    }();
    EXPECT_TRUE(twoPictures) << "two pictures, one after the other: " << shown(shot) << bytes.size()
                             << " bytes, a PNG at " << bytes.find(png) << " and " << bytes.rfind(png)
                             << ", a JPEG at " << bytes.find("\xff\xd8\xff") << "\n"
                             << log;

    auto stopped = agent.ask("pair-stop", "\"stopped\":true", 180s);
    EXPECT_TRUE(stopped.holds) << shown(stopped) << log;
    EXPECT_NE(stopped.out.find("\"android\":\"" + copyID + "\""), std::string::npos) << stopped.out;
    agent.end(); // its own device went with the pair
    EXPECT_TRUE(eventually([&] { return emulators().empty(); }, 90s)) << adb({"devices"}).out << log;
    EXPECT_TRUE(
        eventually([&] { return row(simulatorID).find("\"state\":\"stopped\"") != std::string::npos; }, 60s))
        << client({"list"}).out;
    EXPECT_EQ(quit(*app), 0) << log;
}

// The person's Device > Start iOS + Android in the full window: the testbed simulator and the emulator
// boot, one on the stage and the other in a window beside it, both live; Stop Both on the stage ends
// both. Then New Device… makes a Lean emulator that starts and shows live. The pair and the form are
// photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(EmulatorRoad, TheWindowStartsThePairAndStopBothEndsItThenMakesALeanEmulator) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and use the window";
    }
    auto started = launchWindow(screen, R"({"developerMode": true})");
    testing::SpawnedChild& app = *started;
    auto appLog = [&] { return windowLog(); };
    const fs::path scratch = home.root / "screen.png";
    const std::string simulatorID = "sim:" + phone.udid;
    // A client asking before the window serves the socket would start a headless app of its own.
    ASSERT_TRUE(eventually([&] { return appLog().find("app: Launched") != std::string::npos; }, 90s))
        << appLog();
    ASSERT_TRUE(eventually([&] { return rowSays(std::string("avd:") + avd, "Stopped"); }, 60s))
        << client({"list"}).out << appLog();

    // Device > Start iOS + Android, from the full window's menu bar. View > Full Window is
    // Ctrl+Alt+2, pressed once a click on the welcome text gave the window the keyboard.
    const testing::AccessibilityTree& controls = screen.controls();
    ASSERT_TRUE(testing::pressSteady(screen, testing::showing("Choose a device", "label"), 60s, "welcome"));
    ASSERT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s)) << "the window never took the keyboard";
    screen.keys("ctrl+alt+2");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Device", "menu item"), 30s, "Device menu"));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Start iOS + Android", "menu item"), 30s,
                                     "Start iOS + Android"));

    EXPECT_TRUE(
        eventually([&] { return rowSays(std::string("avd:") + avd + "_obrisk_slim", "Running"); }, 180s))
        << client({"list"}).out << appLog();
    EXPECT_TRUE(
        eventually([&] { return row(simulatorID).find("\"state\":\"ready\"") != std::string::npos; }, 60s))
        << client({"list"}).out;
    EXPECT_TRUE(eventually([&] { return appLog().find(" live\n") != std::string::npos; }, 60s)) << appLog();
    // The pair's line on the stage (its usage changes as it is sampled) ends with Stop Both; the member
    // beside the stage stands in a window of its own, named by it. Both pictures are in before the
    // photograph.
    const std::string member = std::string(avd) + " obrisk slim";
    std::optional<testing::Control> beside = controls.waitFor(testing::named(member, "filler"), 90s);
    EXPECT_TRUE(beside) << "no window of the emulator beside the stage:\n" << controls.lastRead();
    std::optional<testing::Control> title = testing::waitForLiveStage(controls, 60s);
    const std::optional<testing::ScreenPoint> middle =
        title ? testing::stageMiddle(controls.read(), *title) : std::nullopt;
    EXPECT_TRUE(middle && testing::waitForLitPatch(screen, *middle, scratch, 60s))
        << "the stage shows no picture:\n"
        << controls.lastRead();
    EXPECT_TRUE(beside && testing::waitForLitPatch(screen, beside->centre(), scratch, 60s))
        << "the window beside the stage shows no picture";
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-pair.png");
    // Stop Both is clicked where it stands still (the line's usage text changes its width).
    const auto stopBoth = testing::named("Stop Both", "push button");
    EXPECT_TRUE(testing::pressSteady(screen, stopBoth, 90s, "Stop Both"));
    EXPECT_TRUE(controls.waitUntilGone(stopBoth, 60s)) << "Stop Both did not take:\n" << controls.lastRead();
    EXPECT_TRUE(eventually([&] { return emulators().empty(); }, 90s)) << adb({"devices"}).out << appLog();
    EXPECT_TRUE(
        eventually([&] { return row(simulatorID).find("\"state\":\"stopped\"") != std::string::npos; }, 60s))
        << client({"list"}).out;

    // New Device… (Ctrl+N) makes a Lean emulator of the stand-in SDK's image, which starts and opens
    // once made. The keyboard is the main window's again once the emulator's window went.
    ASSERT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s)) << "the window never took the keyboard";
    screen.keys("ctrl+n");
    const auto android = testing::named("Android Emulator", "check box");
    ASSERT_TRUE(testing::pressSteady(screen, android, 60s, "New Device form"));
    ASSERT_TRUE(
        controls.waitFor([&](const testing::Control& box) { return android(box) && box.is("checked"); }, 20s))
        << "the form is not for an emulator:\n"
        << controls.lastRead();
    const auto name = testing::named("Name, no spaces", "text");
    ASSERT_TRUE(testing::pressSteady(screen, name, 20s, "Name field"));
    ASSERT_TRUE(controls.waitFor(
        [&](const testing::Control& field) { return name(field) && field.is("focused"); }, 20s))
        << "the Name field did not take the keyboard:\n"
        << controls.lastRead();
    screen.type("Lab_Emu");
    EXPECT_TRUE(controls.waitFor(
        [&](const testing::Control& field) { return name(field) && field.text == "Lab_Emu"; }, 20s))
        << controls.lastRead();
    // The Performance list opens on a click on its choice, Standard; Lean is chosen there.
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Standard", "combo box"), 20s, "Performance field"));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Lean", "list item"), 20s,
                                     "Lean in the Performance list"));
    EXPECT_TRUE(controls.waitFor(testing::named("Lean", "combo box"), 20s)) << controls.lastRead();
    const auto startWhenReady = testing::named("Start and open when ready", "check box");
    ASSERT_TRUE(testing::pressSteady(screen, startWhenReady, 20s, "Start and open when ready"));
    EXPECT_TRUE(controls.waitFor(
        [&](const testing::Control& box) { return startWhenReady(box) && box.is("checked"); }, 20s))
        << controls.lastRead();
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-new-emulator-form.png");
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Create", "push button"), 20s, "Create"));
    EXPECT_TRUE(eventually([&] { return appLog().find("Showing Lab_Emu live") != std::string::npos; }, 180s))
        << client({"list"}).out << appLog() << controls.lastRead();
    const std::string listed = client({"list"}).out;
    EXPECT_NE(listed.find("Lab_Emu"), std::string::npos) << listed;
    EXPECT_TRUE(eventually([&] { return rowSays("avd:Lab_Emu", "Running") && emulators().size() == 1; }, 60s))
        << client({"list"}).out << adb({"devices"}).out << appLog();
    // The stage settles on its picture (a Lean start trims the guest once it has booted, and the stage
    // may reconnect once meanwhile); the photograph shows the phone's home screen.
    std::optional<testing::Control> made = testing::waitForLiveStage(controls, 120s);
    EXPECT_TRUE(made && made->name == "Lab Emu") << "the stage does not show Lab_Emu live:\n"
                                                 << controls.lastRead();
    const std::optional<testing::ScreenPoint> madeMiddle =
        made ? testing::stageMiddle(controls.read(), *made) : std::nullopt;
    EXPECT_TRUE(madeMiddle && testing::waitForLitPatch(screen, *madeMiddle, scratch, 60s))
        << "the stage shows no picture of Lab_Emu";
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-new-emulator-live.png");
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << appLog();
}

// The person looks at the simulator in the compact window, then chooses Start iOS + Android under the
// device list's New Device button: the simulator stays on the stage and the emulator opens in a window
// of its own, beside the stage's picture and not over it, both live, until Stop Both closes it. The
// pair is photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(EmulatorRoad, TheWindowsPairStartedOverTheShownSimulatorOpensTheEmulatorInAWindowBesideIt) {
    testing::XvfbScreen screen;
    if (!screen.usable()) {
        GTEST_SKIP() << "Xvfb, ffmpeg and xdotool are needed to show and use the window";
    }
    auto started = launchWindow(screen, "{}");
    testing::SpawnedChild& app = *started;
    auto appLog = [&] { return windowLog(); };
    const fs::path scratch = home.root / "screen.png";
    ASSERT_TRUE(eventually([&] { return appLog().find("app: Launched") != std::string::npos; }, 90s))
        << appLog();
    ASSERT_TRUE(eventually([&] { return rowSays(std::string("avd:") + avd, "Stopped"); }, 60s))
        << client({"list"}).out << appLog();

    const testing::AccessibilityTree& controls = screen.controls();
    ASSERT_TRUE(
        testing::pressSteady(screen, testing::named("Pair Phone", "label"), 60s, "the simulator's row"));
    std::optional<testing::Control> title = testing::waitForLiveStage(controls, 60s);
    ASSERT_TRUE(title && title->name == "Pair Phone") << "the simulator is not live on the stage:\n"
                                                      << controls.lastRead();

    ASSERT_TRUE(testing::pressSteady(screen, testing::named("New Device", "push button"), 30s, "New Device"));
    ASSERT_TRUE(testing::pressSteady(screen, testing::named("Start iOS + Android", "menu item"), 30s,
                                     "Start iOS + Android"));

    // A window of the app's own (beside the main window, under the application) named by the member.
    const std::string member = std::string(avd) + " obrisk slim";
    const auto ownWindow = testing::named(member, "filler");
    auto besideWindow = [&](const testing::ControlTree& tree) -> std::optional<testing::Control> {
        const int at = tree.indexOf(ownWindow);
        if (at < 0) {
            return std::nullopt;
        }
        const testing::Control& window = tree.controls[static_cast<std::size_t>(at)];
        if (window.parent < 0 ||
            tree.controls[static_cast<std::size_t>(window.parent)].role != "application") {
            return std::nullopt;
        }
        return window;
    };
    std::optional<testing::Control> beside = controls.waitForTree(besideWindow, 120s);
    ASSERT_TRUE(beside) << "no window of the emulator beside the stage:\n"
                        << controls.lastRead() << client({"list"}).out << appLog();
    title = testing::waitForLiveStage(controls, 60s);
    EXPECT_TRUE(title && title->name == "Pair Phone") << "the stage left the simulator:\n"
                                                      << controls.lastRead();
    const std::optional<testing::ScreenPoint> middle =
        title ? testing::stageMiddle(controls.read(), *title) : std::nullopt;
    ASSERT_TRUE(middle) << controls.lastRead();
    // Placed beside the stage's picture, and again after its settling time, never over it.
    beside = controls.waitForTree(besideWindow, 10s);
    ASSERT_TRUE(beside) << controls.lastRead();
    EXPECT_GT(beside->x, middle->x) << controls.lastRead();
    EXPECT_FALSE(beside->contains(*middle)) << controls.lastRead();
    EXPECT_TRUE(testing::waitForLitPatch(screen, *middle, scratch, 60s)) << "the stage shows no picture";
    EXPECT_TRUE(testing::waitForLitPatch(screen, beside->centre(), scratch, 60s))
        << "the window beside the stage shows no picture";
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    screen.photograph(fs::path(keep && *keep ? keep : home.root.string()) / "window-pair-compact.png");

    const auto stopBoth = testing::named("Stop Both", "push button");
    EXPECT_TRUE(testing::pressSteady(screen, stopBoth, 90s, "Stop Both"));
    EXPECT_TRUE(controls.waitUntilGone(ownWindow, 90s)) << "the emulator's window stayed:\n"
                                                        << controls.lastRead();
    EXPECT_TRUE(eventually([&] { return emulators().empty(); }, 90s)) << adb({"devices"}).out << appLog();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << appLog();
}

// Keys typed over an emulator's picture reach the emulator: chosen in the device list, the AVD boots
// and shows live with the keyboard on its picture; with a note's title field focused on the phone, the
// person types at once, without a click on the picture first, and the phone's field holds the text
// (typed through the emulator's device shell). Before and after are photographed into
// $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(EmulatorRoad, TheWindowsKeysTypedOverTheEmulatorsPictureReachIt) {
    testing::XvfbScreen screen;
    std::unique_ptr<testing::SpawnedChild> started = showLiveInWindow(screen);
    if (!started) {
        GTEST_SKIP() << noWindowText;
    }
    ASSERT_FALSE(HasFailure());
    testing::SpawnedChild& app = *started;
    auto appLog = [&] { return windowLog(); };
    const std::string id = std::string("avd:") + avd;
    const testing::AccessibilityTree& controls = screen.controls();
    const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS");
    const fs::path kept = keep && *keep ? fs::path(keep) : home.root;
    // The phone's own input opens a new note and focuses its title field (an agent may not act on a
    // device on screen): each element is tapped at its centre as the phone's tree places it.
    const std::string serial = emulators().empty() ? std::string() : emulators().front();
    auto tapOn = [&](const std::string& element) {
        std::optional<std::pair<double, double>> at;
        ASSERT_TRUE(eventually(
            [&] {
                std::istringstream lines(client({"snapshot", id, "--format", "text"}).out);
                for (std::string line; std::getline(lines, line);) {
                    const std::size_t mark = line.rfind(" @");
                    if (line.find(element) != std::string::npos && mark != std::string::npos) {
                        const std::string place = line.substr(mark + 2);
                        at = {std::stod(place), std::stod(place.substr(place.find(',') + 1))};
                        return true;
                    }
                }
                return false;
            },
            60s))
            << element << " is not on the phone";
        testing::ChildResult tapped =
            adb({"-s", serial, "shell", "input", "tap", std::to_string(static_cast<int>(at->first * 1170)),
                 std::to_string(static_cast<int>(at->second * 2532))});
        ASSERT_EQ(tapped.status, 0) << tapped.out << tapped.err;
    };
    ASSERT_NO_FATAL_FAILURE(tapOn("#Notes "));
    ASSERT_NO_FATAL_FAILURE(tapOn("\"Title\""));
    EXPECT_TRUE(eventually(
        [&] {
            return client({"snapshot", id, "--format", "text"}).out.find("#notes.title @0.50,0.21 focused") !=
                   std::string::npos;
        },
        30s))
        << client({"snapshot", id, "--format", "text"}).out;
    ASSERT_TRUE(testing::waitForKeyboard(screen, app.pid(), 30s)) << "the window never took the keyboard";
    screen.photograph(kept / "emulator-before-typing.png");
    screen.type("Milk");
    const bool typed = eventually(
        [&] {
            return client({"snapshot", id, "--format", "text"}).out.find("=Milk") != std::string::npos;
        },
        30s);
    screen.photograph(kept / "emulator-after-typing.png");
    EXPECT_TRUE(typed) << client({"snapshot", id, "--format", "text"}).out << appLog() << "\n"
                       << (controls.read(), controls.lastRead());
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << appLog();
}

// The window does not go on saying Live over a picture the emulator no longer shows. The emulator's
// stream goes on sending its last picture (the stand-in's knob) when the phone opens Settings: the
// app sees that the emulator's own picture shows something else, the mirror drops and comes back,
// and the window shows Settings, live again. Photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(EmulatorRoad, TheWindowShowsWhatTheEmulatorShowsWhenItsStreamStopsFollowingIt) {
    testing::XvfbScreen screen;
    auto started = showLiveInWindow(screen);
    if (!started) {
        GTEST_SKIP() << noWindowText;
    }
    ASSERT_FALSE(HasFailure()) << "the emulator never showed live";
    testing::SpawnedChild& app = *started;
    const testing::AccessibilityTree& controls = screen.controls();
    const fs::path scratch = home.root / "emulator-stale.png";
    ASSERT_TRUE(screen.waitForWord("Catalogue", scratch, 60s)) << "the window does not show the home screen";

    const fs::path folder = avdFolder();
    ASSERT_TRUE(fs::exists(folder / "testbed-screen")) << folder;
    std::ofstream(folder / "testbed-stream-frozen");
    const std::string serial = emulators().empty() ? std::string() : emulators().front();
    ASSERT_EQ(adb({"-s", serial, "shell", "am", "start", "-n", "com.android.settings/.Settings"}).status, 0);
    const bool dropped = eventually(
        [&] {
            return windowLog().find("The mirrored picture stopped following the emulator") !=
                   std::string::npos;
        },
        60s);
    EXPECT_TRUE(dropped) << "the window went on showing the old picture as live:\n" << windowLog();
    EXPECT_TRUE(screen.waitForWord("Airplane", scratch, 60s)) << "the window does not show Settings";
    EXPECT_TRUE(testing::waitForLiveStage(controls, 60s)) << controls.lastRead();
    if (const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS"); keep && *keep) {
        screen.photograph(fs::path(keep) / "emulator-stale-stream-recovered.png");
    }
    fs::remove(folder / "testbed-stream-frozen");
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << windowLog();
}

// A Studio clip of the emulator, recorded from the Studio card beside its picture as a person does:
// the clip counts the pictures it wrote, so its thumbnail tells their rate ("N fps", not "Ready"), and
// the press on the picture that opens the Catalogue is in the clip's touches, where the picture is.
// Photographed into $OBRISK_KEEP_SNAPSHOTS when set.
TEST_F(EmulatorRoad, TheWindowsStudioClipOfTheEmulatorCountsItsPicturesAndTouches) {
    testing::XvfbScreen screen;
    auto started = showLiveInWindow(
        screen, R"("devicePaneLayout.emulator": "{\"entries\":[{\"id\":\"studio\",\"side\":\"right\",)"
                R"(\"collapsed\":false,\"minimized\":false,\"lastTouched\":1}]}", )");
    if (!started) {
        GTEST_SKIP() << noWindowText;
    }
    ASSERT_FALSE(HasFailure()) << "the emulator never showed live";
    testing::SpawnedChild& app = *started;
    const testing::AccessibilityTree& controls = screen.controls();
    const fs::path scratch = home.root / "emulator-studio.png";
    std::optional<testing::ScreenPoint> catalogue = screen.waitForWord("Catalogue", scratch, 60s);
    ASSERT_TRUE(catalogue) << "the window does not show the home screen";
    const testing::StudioCardOnScreen studio{screen};
    std::optional<testing::Control> record = studio.button("Record", 60s);
    ASSERT_TRUE(record) << "no Record button in the Studio card:\n" << controls.lastRead();
    screen.click(record->centre());
    const fs::path captures = home.root / "data" / "Obrisk" / "Captures";
    ASSERT_TRUE(eventually([&] { return fs::exists(captures) && !fs::is_empty(captures); }, 60s))
        << "the recording did not start:\n"
        << windowLog();
    std::optional<testing::Control> stop = studio.button("Stop", 30s);
    ASSERT_TRUE(stop) << "Record did not become Stop:\n" << controls.lastRead();
    screen.click(*catalogue);
    ASSERT_TRUE(screen.waitForWord("Kitchen", scratch, 60s)) << "the Catalogue did not open";
    screen.click(stop->centre());

    // The thumbnail tells the clip's frame rate once the clip is exported.
    std::optional<testing::Control> thumbnail = controls.waitFor(
        [](const testing::Control& control) {
            return control.name.starts_with("Capture, ") &&
                   control.name.find("Preparing") == std::string::npos;
        },
        240s);
    ASSERT_TRUE(thumbnail) << "no capture thumbnail:\n" << controls.lastRead() << windowLog();
    EXPECT_NE(thumbnail->name.find(" fps."), std::string::npos) << thumbnail->name;
    if (const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOTS"); keep && *keep) {
        screen.photograph(fs::path(keep) / "emulator-studio-clip.png");
    }
    std::optional<JSONValue> project = testing::StudioCardOnScreen::savedProject(captures);
    ASSERT_TRUE(project) << "no saved project in " << captures;
    const JSONValue* counts = (*project)["counts"];
    const JSONValue* written = counts ? (*counts)["written"] : nullptr;
    EXPECT_GE(written && written->asDouble() ? *written->asDouble() : 0.0, 2.0) << project->encoded();
    const JSONValue* touches = (*project)["touches"];
    const JSONValue* events = touches ? (*touches)["events"] : nullptr;
    ASSERT_TRUE(events && events->asArray() && !events->asArray()->empty())
        << "the press on the picture is not in the clip: " << project->encoded();
    const JSONValue& down = events->asArray()->front();
    const JSONValue* phase = down["phase"];
    EXPECT_EQ(phase && phase->asString() ? *phase->asString() : std::string(), "down") << project->encoded();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << windowLog();
}

} // namespace
} // namespace obrisk
