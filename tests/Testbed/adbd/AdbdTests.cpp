// The testbed Android device through the real debug bridge: listing, the shell with exit statuses,
// file sync, forwards to its abstract sockets, and the testbed phone it shows.

#include "AdbdBridge.h"
#include "AdbdHarness.h"
#include "AdbdRunner.h"
#include "AndroidPhone/AgentHarness.h"
#include "BoundedWait.h"
#include "DeviceManagement/AndroidPresence.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Devices/Android/Controller/AndroidHelperCalls.h"
#include "Devices/Android/Link/AgentSession.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Android/Link/AndroidSessionTexts.h"
#include "Devices/Android/Stream/AndroidAgentBackend.h"
#include "Devices/Common/Tools.h"
#include "Devices/Stream/ControllerWork.h"
#include "FakeEmulatorService.h"
#include "Platform/Simulator/TestbedScreen.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Paths.h"
#include "SpawnedChild.h"
#include "TestbedFixture.h"

#include <QImage>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrisk::testbed {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using obrisk::testing::eventually;

// A connection to a loopback port (a forward's host end); -1 when refused.
int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Serves one connection of a listening socket: every byte goes back to the sender.
void echoOnePeer(int listener) {
    int peer = ::accept(listener, nullptr, nullptr);
    char buffer[256];
    ssize_t got;
    while ((got = ::read(peer, buffer, sizeof buffer)) > 0) {
        ::write(peer, buffer, static_cast<std::size_t>(got));
    }
    ::close(peer);
}

// What comes back for "hello" written to a connection to an echo service.
std::string echoedThrough(int client) {
    ::write(client, "hello", 5);
    char reply[5] = {};
    std::size_t have = 0;
    while (have < 5) {
        ssize_t got = ::read(client, reply + have, 5 - have);
        if (got <= 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    return std::string(reply, have);
}

// Whether the window listing `windows` (dumpsys window) has the keyboard focus on an app of `package`.
bool focusIsOn(const std::string& windows, const std::string& package) {
    return windows.find("mCurrentFocus=Window{1 u0 " + package + "/") != std::string::npos;
}

struct AdbdFixture : ::testing::Test {
    // A serial of this test process's own, which no other test's bridge lists.
    AdbdHarness device{"TBADB" + std::to_string(::getpid())};

    AdbdHarness::Ran shell(const std::string& command) {
        return device.adb({"-s", device.token(), "shell", command});
    }
    bool focused(const std::string& package) { return focusIsOn(shell("dumpsys window").out, package); }
    QImage screen() {
        auto ran = device.adb({"-s", device.token(), "exec-out", "screencap", "-p"});
        return QImage::fromData(reinterpret_cast<const uchar*>(ran.out.data()),
                                static_cast<int>(ran.out.size()), "PNG");
    }

    // The agent pushed into a session folder and started as the host starts it: adb with one
    // command string, output and errors on one pipe; returns once it said it is ready (or gave up).
    struct AgentShell {
        pid_t pid = -1;
        int output = -1;
        std::string said;
    };
    AgentShell startAgent(const std::string& sid) {
        const std::string folder = "/data/local/tmp/obrisk-" + sid;
        const fs::path bin = AdbdHarness::programFolder();
        AgentShell agent;
        auto push = [&](const fs::path& file, const std::string& to) {
            return device.adb({"-s", device.token(), "push", file.string(), to}).status;
        };
        if (shell("mkdir " + folder).status != 0 ||
            push(bin / "obrisk-agent-host.jar", folder + "/obrisk-agent.dex") ||
            push(bin / "libobrisk_agent.so", folder + "/")) {
            return agent;
        }
        std::vector<std::string> environment;
        for (const auto& [name, value] : device.environment()) {
            environment.push_back(name + "=" + value);
        }
        std::vector<std::string> arguments{
            "/usr/bin/adb", "-s", device.token(), "shell",
            "exec env CLASSPATH=" + folder +
                "/obrisk-agent.dex app_process / local.obrisk.agent.Main --sid=" + sid +
                " --max-size=1920 --codec=h264 --fps=60"};
        std::vector<char*> argv, envp;
        for (auto& text : arguments) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            return agent;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        ::posix_spawn(&agent.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        agent.output = pipeFds[0];
        for (int i = 0; i < 600 && agent.said.find("obrisk-agent ready") == std::string::npos; ++i) {
            pollfd readable{agent.output, POLLIN, 0};
            if (::poll(&readable, 1, 100) > 0) {
                char buffer[512];
                ssize_t got = ::read(agent.output, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                agent.said.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return agent;
    }
};

TEST_F(AdbdFixture, ListedByTheBridgeWithItsShellAndExitStatuses) {
    auto listed = device.adb({"devices", "-l"});
    EXPECT_NE(listed.out.find(device.token() + " "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("model:Testbed_Phone"), std::string::npos);
    checkShellCases(
        device,
        {
            {"getprop ro.serialno", 0, device.serial() + "\n", ""},
            {"exit 3", 3, "", ""},
            {"nosuch --flag", 127, "", "/system/bin/sh: nosuch: inaccessible or not found\n"},
            {"false || echo 'two words'", 0, "two words\n", ""},
            {"false && echo skipped; echo ran", 0, "ran\n", ""},
            {"getprop | grep -F '[ro.product.model]'", 0, "[ro.product.model]: [Testbed Phone]\n", ""},
            {"wm size; wm density", 0, "Physical size: 1170x2532\nPhysical density: 480\n", ""},
            // The live panel's vitals: the release follows the image's API level, the battery and the
            // data partition read as a device's do.
            {"getprop ro.build.version.sdk; getprop ro.build.version.release", 0, "34\n14\n", ""},
            {"dumpsys battery | grep -F level", 0, "  level: 100\n", ""},
            {"df -k /data | tail -1", 0, "/dev/block/dm-5     6082144 2028004   4054140  34% /data\n", ""},
            {"settings put global stay_on 7 && settings get global stay_on", 0, "7\n", ""},
            {"settings get secure missing", 0, "null\n", ""},
            {"setprop ro.serialno X", 1, "", "Failed to set property 'ro.serialno' to 'X'.\n"},
            // The device's files stay inside its own folder, whatever the path says.
            {"cat /../../etc/hostname", 1, "", "cat: /../../etc/hostname: No such file or directory\n"},
            // The input service answers through cmd as through its own command.
            {"cmd input keyevent KEYCODE_HOME && echo pressed", 0, "pressed\n", ""},
        });

    // Without a command (and without a terminal) the shell runs each line of its input as it comes,
    // in one shell whose variables carry over, until a line exits.
    std::vector<std::string> variables;
    for (const auto& [name, value] : device.environment()) {
        variables.push_back(name + "=" + value);
    }
    testing::ChildResult lines = testing::runChild(
        "/usr/bin/adb", {"-s", device.token(), "shell"},
        "kept=yes\necho $kept\ncmd input text hi && echo typed\nexit 4\necho never\n", &variables);
    EXPECT_EQ(lines.status, 4) << lines.err;
    EXPECT_EQ(lines.out, "yes\ntyped\n");
}

// A line whose pipe has no command after it once took the whole device down with it.
TEST_F(AdbdFixture, ADanglingPipeIsASyntaxErrorAndTheDeviceAnswersOn) {
    checkShellCases(device, {
                                {"echo a |", 2, "", "/system/bin/sh: syntax error: '|' unexpected\n"},
                                {"echo a | | wc -l", 2, "", "/system/bin/sh: syntax error: '|' unexpected\n"},
                                {"echo after", 0, "after\n", ""},
                            });
}

TEST_F(AdbdFixture, PushAndPullThroughFileSync) {
    std::string bytes(300'000, '\0');
    std::mt19937 random(7);
    for (auto& byte : bytes) {
        byte = static_cast<char>(random());
    }
    fs::path local = device.root().string() + "-blob";
    std::ofstream(local, std::ios::binary) << bytes;
    auto pushed = device.adb({"-s", device.token(), "push", local.string(), "/data/local/tmp/new/blob"});
    EXPECT_EQ(pushed.status, 0) << pushed.err;
    EXPECT_EQ(shell("ls /data/local/tmp/new").out, "blob\n");
    fs::path back = local.string() + "-back";
    EXPECT_EQ(device.adb({"-s", device.token(), "pull", "/data/local/tmp/new/blob", back.string()}).status,
              0);
    std::ifstream in(back, std::ios::binary);
    std::string returned((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(returned, bytes);
    EXPECT_NE(device.adb({"-s", device.token(), "pull", "/data/local/tmp/none", back.string()}).status, 0);
    EXPECT_EQ(shell("rm /data/local/tmp/new").status, 1);
    EXPECT_EQ(shell("rm -r /data/local/tmp/new && ls /data/local/tmp/new").status, 1);
    fs::remove(local);
    fs::remove(back);
}

TEST_F(AdbdFixture, ForwardsReachTheDevicesAbstractSockets) {
    // An echo service on the device side (the device's abstract sockets are this machine's).
    std::string name = "obrisk-adbd-echo-" + std::to_string(::getpid());
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ::listen(listener, 4);
    std::thread echo(echoOnePeer, listener);
    auto forwarded = device.adb({"-s", device.token(), "forward", "tcp:0", "localabstract:" + name});
    ASSERT_EQ(forwarded.status, 0) << forwarded.err;
    int port = std::atoi(forwarded.out.c_str());
    EXPECT_NE(
        device.adb({"forward", "--list"}).out.find("tcp:" + std::to_string(port) + " localabstract:" + name),
        std::string::npos);
    int client = connectLoopback(port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(echoedThrough(client), "hello");
    ::close(client);
    echo.join();
    ::close(listener);
    EXPECT_EQ(device.adb({"-s", device.token(), "forward", "--remove", "tcp:" + std::to_string(port)}).status,
              0);
    EXPECT_EQ(device.adb({"forward", "--list"}).out.find("localabstract:" + name), std::string::npos);
}

// On a loaded machine the phone's thread can stand still between a tap's down and up; here every
// frame takes 0.8 s to draw and the down draws one. `input tap` is timed by when its halves reached
// the phone, so it opens the app under it; the same place held for 0.7 s is a long press and shows
// the icon's quick actions (which dim the home screen) instead.
TEST(AdbdSlowDrawing, InputIsTimedByWhenItReachedThePhone) {
    ensureQtApplication();
    // The device's phone lays its home screen out as this one does.
    Phone layout({});
    std::optional<PhoneElement> icon =
        findElement(*layout.elementTree(std::nullopt), labelled("Settings", PhoneRole::icon));
    ASSERT_TRUE(icon);
    const std::string at = fmt::format("{:.0f} {:.0f}", (icon->frame.x + icon->frame.width / 2) * 3,
                                       (icon->frame.y + icon->frame.height / 2) * 3);
    AdbdHarness device("TBSLOW" + std::to_string(::getpid()), true, 0.8);
    auto shell = [&](const std::string& command) {
        return device.adb({"-s", device.token(), "shell", command});
    };
    auto focused = [&](const std::string& package) {
        return focusIsOn(shell("dumpsys window").out, package);
    };
    // The wallpaper below the icons.
    auto wallpaper = [&] {
        auto ran = device.adb({"-s", device.token(), "exec-out", "screencap", "-p"});
        QImage shown = QImage::fromData(reinterpret_cast<const uchar*>(ran.out.data()),
                                        static_cast<int>(ran.out.size()), "PNG");
        return shown.isNull() ? -1 : shown.pixelColor(585, 2200).lightness();
    };

    // Asked through the phone's thread: it has drawn the boot's frames and waits, so the down is
    // taken at once and its frame drawn before the up comes.
    ASSERT_TRUE(focused("com.android.launcher"));
    ASSERT_EQ(shell("input tap " + at).status, 0);
    EXPECT_TRUE(eventually([&] { return focused("com.android.settings"); })) << "the tap opened the app";
    ASSERT_EQ(shell("input keyevent KEYCODE_HOME").status, 0);
    ASSERT_TRUE(eventually([&] { return focused("com.android.launcher"); }));
    int before = wallpaper();
    ASSERT_EQ(shell("input swipe " + at + " " + at + " 700").status, 0);
    EXPECT_TRUE(eventually([&] { return wallpaper() < before - 10; })) << "the quick actions dim the screen";
    EXPECT_TRUE(focused("com.android.launcher"));
}

// The phone behind the device: apps open, taps act on what is drawn, the log tells.
TEST_F(AdbdFixture, InputActsOnTheShownPhone) {
    EXPECT_EQ(shell("am start -n com.android.settings/.Settings").status, 0);
    EXPECT_TRUE(eventually([&] { return focused("com.android.settings"); }));
    std::string pid = shell("pidof com.android.settings").out;
    EXPECT_FALSE(pid.empty());
    // Airplane Mode's switch, off: grey at its left end; a tap turns it green.
    QImage before = screen();
    ASSERT_EQ(before.size(), QSize(1170, 2532));
    QColor off = before.pixelColor(960, 594);
    EXPECT_EQ(shell("input tap 997 594").status, 0);
    QColor on = off;
    EXPECT_TRUE(eventually([&] { return (on = screen().pixelColor(960, 594)) != off; }));
    EXPECT_EQ(on, QColor(52, 199, 89));
    // Turned to landscape the screen turns with it.
    EXPECT_EQ(shell("settings put system user_rotation 1").status, 0);
    EXPECT_TRUE(eventually([&] { return screen().size() == QSize(2532, 1170); }));
    EXPECT_EQ(shell("settings put system user_rotation 0").status, 0);
    ASSERT_TRUE(eventually([&] { return screen().size() == QSize(1170, 2532); }));
    // Typed text shows in the focused note; the home key leaves the app.
    auto darkInNote = [this] {
        QImage shown = screen();
        int dark = 0;
        for (int y = 660; y < 760; ++y) {
            for (int x = 60; x < 600; ++x) {
                dark += shown.pixelColor(x, y).lightness() < 100;
            }
        }
        return dark;
    };
    EXPECT_EQ(shell("am start -n local.obrisk.testbed.notes/.Main && input tap 585 800").status, 0);
    ASSERT_TRUE(eventually([&] { return focused("local.obrisk.testbed.notes"); }));
    // The empty note as it stands once drawn: two readings in a row agree.
    int darkBefore = darkInNote();
    EXPECT_TRUE(eventually([&] {
        const int last = std::exchange(darkBefore, darkInNote());
        return last == darkBefore;
    }));
    EXPECT_EQ(shell("input text hi%sthere").status, 0);
    EXPECT_TRUE(eventually([&] { return darkInNote() > darkBefore + 200; })) << "the typed text shows";
    EXPECT_EQ(shell("input keyevent KEYCODE_HOME").status, 0);
    EXPECT_TRUE(eventually([&] { return focused("com.android.launcher"); }));
    EXPECT_EQ(shell("am force-stop com.android.settings").status, 0);
    EXPECT_EQ(shell("pidof com.android.settings").status, 1);
    std::string log = shell("logcat -d").out;
    EXPECT_NE(
        log.find("ActivityManager: Start proc " + pid.substr(0, pid.size() - 1) + ":com.android.settings"),
        std::string::npos)
        << log;
    EXPECT_EQ(shell("am start -n no.such.app/.Main").status, 1);
}

// The navigation keys as adb sends them, by number and by name: recents shows the overview over the
// app (the launcher has the focus, the screen goes dark) and puts the app back; back on the app's
// first screen goes home.
TEST_F(AdbdFixture, BackAndRecentsKeysLeaveAnAppAndShowTheOverview) {
    auto darkness = [this] {
        QImage shown = screen();
        return shown.isNull() ? -1 : 255 - shown.pixelColor(100, 450).lightness();
    };
    EXPECT_EQ(shell("am start -n com.android.settings/.Settings").status, 0);
    ASSERT_TRUE(eventually([&] { return focused("com.android.settings"); }));
    ASSERT_TRUE(eventually([&] { return darkness() >= 0 && darkness() < 60; })) << "the light Settings page";
    EXPECT_EQ(shell("input keyevent 187").status, 0);
    EXPECT_TRUE(eventually([&] { return focused("com.android.launcher"); }));
    EXPECT_TRUE(eventually([&] { return darkness() > 200; })) << "the overview covers the app";
    EXPECT_EQ(shell("input keyevent KEYCODE_APP_SWITCH").status, 0);
    EXPECT_TRUE(eventually([&] { return focused("com.android.settings"); }));
    EXPECT_EQ(shell("input keyevent 4").status, 0);
    EXPECT_TRUE(eventually([&] { return focused("com.android.launcher"); }));
    EXPECT_FALSE(shell("pidof com.android.settings").out.empty()) << "the app still runs";
}

// Presence read from the real bridge's device list: the phone is found under the token it was
// routed through, and is gone once the bridge lost it (pauses on virtual time).
TEST_F(AdbdFixture, PresenceReadsTheBridgesDeviceList) {
    AdbRoutes routes;
    routes.set({device.token(), AdbLink::wifi}, device.serial());
    int runs = 0;
    AndroidPresence::DeviceList list = [&](Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
        ++runs;
        auto ran = device.adb({"devices"}, std::chrono::duration<double>(timeout).count());
        if (ran.status != 0) {
            throw std::runtime_error(ran.err);
        }
        co_return ran.out;
    };
    auto present = [&](const std::string& serial) {
        VirtualClock clock;
        boost::asio::io_context io;
        auto future = boost::asio::co_spawn(io, AndroidPresence::isPresent(serial, list, clock, routes),
                                            boost::asio::use_future);
        while (future.wait_for(0s) != std::future_status::ready) {
            io.restart();
            io.poll();
            clock.advance(500ms);
        }
        return future.get();
    };
    EXPECT_TRUE(present(device.serial()));
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(device.adb({"disconnect", device.token()}).status, 0);
    runs = 0;
    EXPECT_FALSE(present(device.serial()));
    EXPECT_EQ(runs, AndroidPresence::runs);
}

// Every testbed device draws into a screen of its own, whatever its serial: one started with the
// serial of a device already running (another run's emulator on the same port, in a network of its
// own) neither takes that one's screen nor hands it its own. The first phone turns, and only its own
// screen shows it.
TEST(AdbdScreens, TwoDevicesOfOneSerialEachDrawIntoTheirOwnScreen) {
    AdbdHarness first{"emulator-5554"};
    AdbdHarness second{"emulator-5554"};
    ASSERT_NE(first.screenName(), second.screenName());
    TestbedScreenReader firstScreen(first.screenName());
    TestbedScreenReader secondScreen(second.screenName());
    auto pixels = [](const TestbedScreenReader& screen) {
        std::string copy;
        while (copy.empty() && screen.lock()) {
            const std::uint32_t seed = screen.seed();
            copy.assign(reinterpret_cast<const char*>(screen.pixels()),
                        screen.bytesPerRow() * screen.height());
            if (screen.seed() != seed) {
                copy.clear();
            }
        }
        return copy;
    };
    ASSERT_EQ(first.adb({"-s", first.token(), "shell", "settings put system user_rotation 1"}).status, 0);
    EXPECT_TRUE(testing::eventually([&] {
        const std::string turned = pixels(firstScreen);
        const std::string upright = pixels(secondScreen);
        std::size_t differing = 0;
        for (std::size_t at = 0; at < std::min(turned.size(), upright.size()); ++at) {
            differing += turned[at] != upright[at];
        }
        return differing > turned.size() / 10;
    })) << "the turned phone's screen is not the other one's";
}

// An emulator whose controller answers its status call (with the token it announced) is there
// without asking the bridge. Without that answer (no announcement, a port that refuses, a wrong
// token, a refused call, a call that outlasts its second) the device list decides, here listing it.
TEST(AndroidEmulatorPresence, TheStatusCallAnswersFirstAndEveryOtherOutcomeAsksTheList) {
    PrivateFolder folder("presence");
    struct Case {
        const char* what;
        testbed::FakeEmulatorOptions controller;
        std::optional<std::string> announcedToken;
        bool announced;
        bool portRefuses;
        int listRuns;
    };
    const std::vector<Case> cases{
        {"answers", {}, std::nullopt, true, false, 0},
        {"answers with its token", {.token = "t0k"}, "t0k", true, false, 0},
        {"not announced", {}, std::nullopt, false, false, 1},
        {"port refuses", {}, std::nullopt, true, true, 1},
        {"wrong token", {.token = "t0k"}, "other", true, false, 1},
        {"refuses the call", {.refuse = "getStatus"}, std::nullopt, true, false, 1},
        {"outlasts its second", {.stall = "getStatus"}, std::nullopt, true, false, 1},
    };
    int serialPort = 5554;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex eventsMutex;
        std::vector<std::string> events;
        testbed::FakeEmulatorOptions options = c.controller;
        options.onEvent = [&](const std::string& event) {
            std::lock_guard lock(eventsMutex);
            events.push_back(event);
        };
        testbed::FakeEmulatorServer server(options);
        const std::string serial = "emulator-" + std::to_string(serialPort);
        if (c.announced) {
            std::ofstream announcement(folder.path() / ("pid_" + std::to_string(serialPort) + ".ini"));
            announcement << "port.serial=" << serialPort << "\ngrpc.port=" << server.port() << "\n";
            if (c.announcedToken) {
                announcement << "grpc.token=" << *c.announcedToken << "\n";
            }
        }
        if (c.portRefuses) {
            server.shutdown();
        }
        int runs = 0;
        AndroidPresence::DeviceList list = [&](Clock::Duration) -> boost::asio::awaitable<std::string> {
            ++runs;
            co_return "List of devices attached\n" + serial + "\tdevice\n";
        };
        boost::asio::io_context io;
        auto future =
            boost::asio::co_spawn(io,
                                  AndroidPresence::emulatorIsPresent(serial, list, Clock::live(),
                                                                     folder.path(), AdbRoutes::shared()),
                                  boost::asio::use_future);
        io.run();
        EXPECT_TRUE(future.get());
        EXPECT_EQ(runs, c.listRuns);
        if (!c.controller.stall.empty()) {
            std::lock_guard lock(eventsMutex);
            EXPECT_NE(std::find(events.begin(), events.end(), "stalling getStatus"), events.end())
                << "the call reached the controller";
        }
        serialPort += 2;
    }
}

// Phone links over the real bridge: the testbed device that someone else connected is listed under
// the serial it reports (the bridge here cannot list wireless-debugging services, so its address
// link stays) and chosen as a Wi-Fi route. Discovery connects an advertised device, refuses one that
// reports another serial, uses a link that was already there, and disconnects only what it made.
TEST_F(AdbdFixture, PhoneLinksOverTheRealBridge) {
    AdbdHarness other{"TBADB0002", false};
    AdbdHarness spare{"TBADB0003", false};
    AdbCommands::Run runBridge = [&](std::vector<std::string> arguments,
                                     Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
        auto ran = device.adb(std::move(arguments), std::chrono::duration<double>(timeout).count());
        if (ran.status != 0) {
            throw std::runtime_error(ran.err);
        }
        co_return ran.out;
    };
    auto run = [](auto work) {
        boost::asio::io_context io;
        auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        io.run();
        return future.get();
    };
    AdbRoutes routes;
    AdbCommands commands = AdbCommands::over(runBridge);
    EXPECT_EQ(run(commands.services()), std::nullopt);
    PhoneLinks links(commands, routes);
    auto phones = run(links.phones());
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0].serial, device.serial());
    ASSERT_TRUE(phones[0].wifi);
    EXPECT_EQ(phones[0].wifi->token, device.token());
    AdbRoutes::Route here{device.token(), AdbLink::wifi};
    EXPECT_EQ(run(links.choose(device.serial(), false)), here);

    std::vector<MdnsService> advertised{
        {"adb-TBADB0003-a", "_adb-tls-connect._tcp.", other.token()},
        {"adb-TBADB0003-b", "_adb-tls-connect._tcp.", spare.token()},
        {"adb-" + device.serial() + "-c", "_adb-tls-connect._tcp.", device.token()},
    };
    commands.services = [&]() -> boost::asio::awaitable<std::optional<std::vector<MdnsService>>> {
        co_return advertised;
    };
    PhoneLinks discovering(commands, routes);
    AdbRoutes::Route found{spare.token(), AdbLink::wifi};
    EXPECT_EQ(run(discovering.choose("TBADB0003", true)), found);
    EXPECT_EQ(routes.route("TBADB0003"), found);
    std::string listed = device.adb({"devices"}).out;
    EXPECT_EQ(listed.find(other.token()), std::string::npos) << "the wrong phone is let go";
    EXPECT_NE(listed.find(spare.token()), std::string::npos);
    EXPECT_FALSE(routes.isConnectedByUs(other.token()));
    EXPECT_TRUE(routes.isConnectedByUs(spare.token()));

    EXPECT_EQ(run(discovering.discoverWifi(device.serial())), here);
    EXPECT_FALSE(routes.isConnectedByUs(device.token())) << "it was there before";

    run(discovering.disconnectOurs("TBADB0003"));
    run(discovering.disconnectOurs(device.serial()));
    listed = device.adb({"devices"}).out;
    EXPECT_EQ(listed.find(spare.token()), std::string::npos);
    EXPECT_NE(listed.find(device.token()), std::string::npos);
}

// Reverse forwards: a connection to the device's port reaches the host's port through the bridge,
// and the rule is listed and removed as the bridge's own rules are.
TEST_F(AdbdFixture, ReverseForwardsReachTheHost) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(listener, 4);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string hostEnd = "tcp:" + std::to_string(ntohs(address.sin_port));
    std::thread echo(echoOnePeer, listener);
    auto reverse = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"-s", device.token(), "reverse"});
        return device.adb(words);
    };
    auto set = reverse({"tcp:0", hostEnd});
    ASSERT_EQ(set.status, 0) << set.err;
    const int devicePort = std::atoi(set.out.c_str());
    const std::string deviceEnd = "tcp:" + std::to_string(devicePort);
    EXPECT_NE(reverse({"--list"}).out.find(deviceEnd + " " + hostEnd + "\n"), std::string::npos);

    int client = connectLoopback(devicePort);
    ASSERT_GE(client, 0);
    EXPECT_EQ(echoedThrough(client), "hello");
    ::close(client);
    echo.join();
    ::close(listener);

    EXPECT_NE(reverse({"--no-rebind", deviceEnd, "tcp:1"}).status, 0);
    EXPECT_EQ(reverse({"--remove", deviceEnd}).status, 0);
    EXPECT_EQ(reverse({"--list"}).out.find(deviceEnd), std::string::npos);
    EXPECT_NE(reverse({"--remove", deviceEnd}).status, 0);
    EXPECT_LT(connectLoopback(devicePort), 0);
}

// The agent started the way the host starts it on a phone: its files pushed into a session
// folder, forwards to its abstract sockets, then app_process in a long-lived shell. It reports
// ready, takes both connections, shows among the device's processes, and ends with pkill; the
// sweep's loop finds its folder until the folder is removed.
TEST_F(AdbdFixture, AppProcessRunsThePushedAgent) {
    const std::string sid = "tb" + std::to_string(::getpid());
    const std::string folder = "/data/local/tmp/obrisk-" + sid;
    std::vector<int> ports;
    for (const char* channel : {"video", "control"}) {
        auto forwarded = device.adb(
            {"-s", device.token(), "forward", "tcp:0", "localabstract:obrisk_" + sid + "_" + channel});
        ASSERT_EQ(forwarded.status, 0) << forwarded.err;
        ports.push_back(std::atoi(forwarded.out.c_str()));
    }
    AgentShell agent = startAgent(sid);
    ASSERT_NE(agent.said.find("obrisk-agent ready"), std::string::npos) << agent.said;
    const pid_t agentShell = agent.pid;
    const int agentOutput = agent.output;
    std::vector<int> sockets;
    for (int port : ports) {
        sockets.push_back(connectLoopback(port));
        ASSERT_GE(sockets.back(), 0);
    }
    // The video channel carries the stream once both are connected.
    pollfd video{sockets[0], POLLIN, 0};
    EXPECT_EQ(::poll(&video, 1, 10'000), 1);

    auto listed = shell("ps -A -o ARGS | grep '[-]-sid=" + sid + "'; echo done");
    EXPECT_EQ(listed.out, "app_process / local.obrisk.agent.Main --sid=" + sid +
                              " --max-size=1920 --codec=h264 --fps=60\ndone\n");
    EXPECT_EQ(device.adb({"-s", device.token(), "shell", "pgrep", "-f", "--", "--sid=" + sid}).status, 0);
    EXPECT_EQ(device.adb({"-s", device.token(), "shell", "pkill", "-f", "--", "--sid=" + sid}).status, 0);
    // The shell ends with the agent, by its signal.
    int status = 0;
    for (int i = 0; i < 2000 && ::waitpid(agentShell, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (::waitpid(agentShell, &status, WNOHANG) == 0) {
        ::kill(agentShell, SIGKILL);
        ::waitpid(agentShell, &status, 0);
        ADD_FAILURE() << "the agent's shell did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    ::close(agentOutput);
    EXPECT_EQ(device.adb({"-s", device.token(), "shell", "pgrep", "-f", "--", "--sid=" + sid}).status, 1);
    for (int fd : sockets) {
        ::close(fd);
    }

    const std::string sweep = "for directory in /data/local/tmp/obrisk-*; do if [ -d \"$directory\" ]; then "
                              "printf '%s\\n' \"$directory\"; fi; done";
    EXPECT_EQ(sweep.size(), 111u);
    EXPECT_EQ(device.adb({"-s", device.token(), "shell", sweep}).out, folder + "\n");
    EXPECT_EQ(shell("rm -rf " + folder).status, 0);
    auto empty = device.adb({"-s", device.token(), "shell", sweep});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
}

// What the agent printed that is still unread on its output (waiting up to 2 s for more).
std::string agentSaid(int output) {
    std::string said;
    char chunk[4096];
    pollfd readable{output, POLLIN, 0};
    while (::poll(&readable, 1, 2000) > 0) {
        ssize_t got = ::read(output, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        said.append(chunk, static_cast<std::size_t>(got));
    }
    return said;
}

// The agent on the testbed device shows the device's own phone and drives it: its stream has the
// phone's size and turns with it, its touches, keys and rotation act on the phone, and the
// clipboard goes both ways.
TEST_F(AdbdFixture, TheAgentShowsAndDrivesThePhone) {
    namespace W = obrisk::AgentWire;
    const std::string sid = "tbv" + std::to_string(::getpid());
    AgentShell agent = startAgent(sid);
    ASSERT_NE(agent.said.find("obrisk-agent ready"), std::string::npos) << agent.said;
    obrisk::testing::AgentLink link(sid);
    auto hello = link.hello(30s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->rotation, 0);
    EXPECT_NEAR(hello->height, 1920, 2);
    EXPECT_NEAR(hello->width, 1920.0 * 1170 / 2532, 2);
    EXPECT_TRUE(link.packet(30s)) << "the phone's first frame";

    // A touch on Airplane Mode's switch turns it on, as the screen shows.
    ASSERT_EQ(shell("am start -n com.android.settings/.Settings").status, 0);
    auto airplaneOn = [this] { return screen().pixelColor(960, 594) == QColor(52, 199, 89); };
    ASSERT_TRUE(eventually(
        [this] { return shell("dumpsys window").out.find("com.android.settings") != std::string::npos; }));
    EXPECT_FALSE(airplaneOn());
    link.send(W::touch(W::TouchAction::down, 0, 997.0 / 1170, 594.0 / 2532));
    link.send(W::touch(W::TouchAction::up, 0, 997.0 / 1170, 594.0 / 2532));
    EXPECT_TRUE(link.replyOf(static_cast<std::uint8_t>(W::Reply::touchDone), 30s));
    EXPECT_TRUE(eventually(airplaneOn));

    // The home key leaves the app.
    link.send(W::key(W::KeyAction::down, 3, 0));
    link.send(W::key(W::KeyAction::up, 3, 0));
    EXPECT_TRUE(eventually(
        [this] { return shell("dumpsys window").out.find("com.android.launcher") != std::string::npos; }));

    // The clipboard set through the agent comes back as the phone's clipboard.
    const std::string copied = "copied through the agent";
    link.send(obrisk::testing::frame(static_cast<std::uint8_t>(W::Type::clipboard),
                                     W::Bytes(copied.begin(), copied.end())));
    bool echoed = false;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         !echoed && std::chrono::steady_clock::now() < until;) {
        auto reply = link.replyOf(static_cast<std::uint8_t>(W::Reply::clipboard), 30s);
        echoed = reply && std::string(reply->body.begin(), reply->body.end()) == copied;
    }
    EXPECT_TRUE(echoed);

    // Turned to landscape, the phone turns and the stream starts again at its new size.
    W::Bytes quarter;
    W::putU16(quarter, 90);
    link.send(obrisk::testing::frame(static_cast<std::uint8_t>(W::Type::rotation), quarter));
    std::optional<W::Hello> turned;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !turned && std::chrono::steady_clock::now() < until;) {
        auto packet = link.packet(30s);
        if (!packet) {
            break;
        }
        if (packet->header.flags & W::flagHello) {
            turned = W::parseHello(packet->payload);
        }
    }
    ASSERT_TRUE(turned) << "the agent said: " << agentSaid(agent.output);
    EXPECT_EQ(turned->rotation, 90);
    EXPECT_NEAR(turned->width, 1920, 2);
    EXPECT_EQ(shell("settings get system user_rotation").out, "1\n");
    EXPECT_EQ(screen().size(), QSize(2532, 1170));

    link.send(W::shutdown());
    int status = 0;
    for (int i = 0; i < 3000 && ::waitpid(agent.pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (::waitpid(agent.pid, &status, WNOHANG) == 0) {
        ::kill(agent.pid, SIGKILL);
        ::waitpid(agent.pid, &status, 0);
        ADD_FAILURE() << "the agent did not end";
    }
    ::close(agent.output);
}

// What the host's agent session needs to reach the testbed device: the app's resource folder with
// the agent's files, and the real adb against this test's own bridge server (for the agent's shell
// and for the short commands).
struct AgentResources {
    PrivateFolder scratch{"agent-resources"};
    AgentSession::Options options;

    AgentResources(AdbdHarness& device, AdbRoutes& routes) {
        const fs::path agent = scratch.path() / "resources/agent";
        fs::create_directories(agent / "x86_64");
        const fs::path bin = AdbdHarness::programFolder();
        fs::copy_file(bin / "obrisk-agent-host.jar", agent / "obrisk-agent.dex");
        fs::copy_file(bin / "libobrisk_agent.so", agent / "x86_64/libobrisk_agent.so");
        const fs::path adb = bridgeScript(device, scratch.path());
        AdbCommands::Run run = [&device](std::vector<std::string> arguments,
                                         Clock::Duration limit) -> boost::asio::awaitable<std::string> {
            AdbdHarness::Ran ran =
                co_await awaitAdb(device, std::move(arguments), std::chrono::duration<double>(limit).count());
            if (ran.status != 0) {
                // As the app's runner reports it: a status of 1 from pgrep or pkill means no match.
                throw Tools::Failure("adb", ran.status, ran.err + ran.out, false);
            }
            co_return ran.out;
        };
        options = AgentSession::Options{.adb = run,
                                        .adbExecutable = adb,
                                        .resources = scratch.path() / "resources",
                                        .randomNumber = {},
                                        .clock = &Clock::live(),
                                        .routes = &routes};
    }
};

// The host's agent session against the real bridge and the agent on the testbed device: started
// from the app's resource folder, the agent's stream begins with the phone's hello, pings come
// back, and the stop leaves nothing on the device (no forward, folder or process).
TEST_F(AdbdFixture, AnAgentSessionStartsAndStopsCleanOnThePhone) {
    AdbRoutes routes;
    AgentResources resources(device, routes);
    const AgentSession::Options& options = resources.options;
    auto inLoop = [](auto work) {
        boost::asio::io_context io;
        auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
        io.run();
        return future.get();
    };
    std::shared_ptr<AgentSession> session = inLoop(AgentSession::start(device.token(), options));
    const std::string sid = session->shell().sid;
    EXPECT_EQ(session->directory(), "/data/local/tmp/obrisk-" + sid);

    // The video reader: the stream's hello, then packets until the socket ends.
    OneShot<AgentWire::Hello> hello;
    std::thread videoReader([session, hello] {
        AgentWire::Bytes bytes;
        std::uint8_t chunk[4096];
        for (ssize_t got; (got = ::recv(session->videoSocket(), chunk, sizeof chunk, 0)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + got);
            if (bytes.size() >= AgentWire::helloSize && !hello.isSettled()) {
                hello.settle(AgentWire::parseHello(std::span(bytes.data(), AgentWire::helloSize)));
            }
            bytes.resize(std::min<std::size_t>(bytes.size(), AgentWire::helloSize));
        }
        session->videoReaderEnded.settle();
    });
    auto shown = hello.waitFor(60s);
    ASSERT_TRUE(shown);
    EXPECT_NEAR(shown->height, 1920, 2);
    inLoop(session->waitForInjection());
    EXPECT_EQ(shell("ls /data/local/tmp/obrisk-" + sid).out, "libobrisk_agent.so\nobrisk-agent.dex\n");

    inLoop(session->stop());
    videoReader.join();
    EXPECT_EQ(session->shell().exit.peek(), (AgentExit{0, false}));
    EXPECT_EQ(device.adb({"forward", "--list"}).out.find("obrisk_" + sid), std::string::npos);
    EXPECT_NE(shell("ls /data/local/tmp/obrisk-" + sid).status, 0);
    EXPECT_EQ(shell("pgrep -f -- --sid=" + sid).status, 1);
}

// The phone backend against the real bridge and the agent on the testbed device: it goes live on the
// agent's first frame, the phone's buttons reach the phone, and the stop confirms that nothing is
// left on the phone.
TEST_F(AdbdFixture, ThePhoneBackendGoesLiveAndStopsClean) {
    AdbRoutes routes;
    AgentResources resources(device, routes);
    LoopMainExecutor main;
    std::vector<std::string> phases, ends;
    auto backend = AndroidAgentBackend::make({.serial = device.token(),
                                              .main = &main,
                                              .adb = resources.options.adb,
                                              .session = resources.options,
                                              .routes = &routes});
    backend->onPhase = [&](const std::string& phase) { phases.push_back(phase); };
    backend->onEnd = [&](const std::string& reason) { ends.push_back(reason); };
    auto onMain = [&](boost::asio::awaitable<void> work) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        EXPECT_TRUE(main.runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 180s));
        future.get();
    };
    auto agentsRunning = [&] { return shell("pgrep -f -- --sid=").out; };

    onMain(backend->start());
    ASSERT_TRUE(backend->ready());
    EXPECT_EQ(phases, std::vector<std::string>{std::string(AndroidSessionTexts::live)});
    EXPECT_FALSE(agentsRunning().empty());
    ASSERT_TRUE(main.runUntil([&] { return backend->view()->videoSize().has_value(); }, 60s));
    EXPECT_NEAR(backend->view()->videoSize()->height, 1920, 2) << "the hello sized the picture";

    onMain(backend->stop());
    EXPECT_EQ(phases.back(), "Stopped: teardown confirmed.");
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(agentsRunning(), "");
    EXPECT_EQ(device.adb({"forward", "--list"}).out.find("obrisk_"), std::string::npos);
    EXPECT_EQ(shell("ls -d /data/local/tmp/obrisk-*").out, "");
}

// An agent killed on the phone: the backend sees its stream end and starts its reconnect, whose
// end of the broken session cannot confirm that the agent put the phone back, so the stream ends
// for good with that reason and the stop keeps the lease. The phone itself is usable again: the
// next backend the app makes for it sweeps what the killed agent left and goes live.
TEST_F(AdbdFixture, AKilledAgentEndsTheStreamInDoubtAndTheNextBackendGoesLive) {
    AdbRoutes routes;
    AgentResources resources(device, routes);
    LoopMainExecutor main;
    auto onMain = [&](boost::asio::awaitable<void> work) {
        auto future = boost::asio::co_spawn(main.executor(), std::move(work), boost::asio::use_future);
        EXPECT_TRUE(main.runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 180s));
        future.get();
    };
    struct Watched {
        std::shared_ptr<AndroidAgentBackend> backend;
        std::vector<std::string> phases, ends;
    };
    auto makeBackend = [&] {
        auto watched = std::make_shared<Watched>();
        watched->backend = AndroidAgentBackend::make({.serial = device.token(),
                                                      .main = &main,
                                                      // What is checked is what a killed agent
                                                      // leaves behind, not how fast the sanitised
                                                      // stand-in draws: this test's own bound.
                                                      .firstFrameLimit = std::chrono::minutes(2),
                                                      .adb = resources.options.adb,
                                                      .session = resources.options,
                                                      .routes = &routes});
        Watched* raw = watched.get();
        watched->backend->onPhase = [raw](const std::string& phase) { raw->phases.push_back(phase); };
        watched->backend->onEnd = [raw](const std::string& reason) { raw->ends.push_back(reason); };
        return watched;
    };
    auto agentsRunning = [&] { return shell("pgrep -f -- --sid=").out; };

    auto first = makeBackend();
    onMain(first->backend->start());
    ASSERT_TRUE(first->backend->ready());
    ASSERT_FALSE(agentsRunning().empty());
    // The phone's pgrep takes a pattern, as the app's sweep of stale agents relies on.
    EXPECT_EQ(shell("pgrep -f -- '[-]-sid=[0-9a-f]{8}'").out, agentsRunning());
    EXPECT_EQ(shell("pgrep -f -- '[-]-sid=x'").status, 1);

    ASSERT_EQ(shell("pkill -KILL -f -- --sid=").status, 0);
    const std::string inDoubt = "The Android agent couldn't confirm it restored the device (exit 137).";
    EXPECT_TRUE(main.runUntil([&] { return !first->ends.empty(); }, 180s))
        << fmt::format("{}", fmt::join(first->phases, "\n"));
    EXPECT_EQ(first->ends, std::vector<std::string>{inDoubt});
    // Either of the agent's two sockets may be seen closing first.
    EXPECT_TRUE(std::any_of(first->phases.begin(), first->phases.end(), [](const std::string& phase) {
        return phase == "Reconnecting: The Android agent disconnected." ||
               phase == "Reconnecting: The Android control socket disconnected.";
    })) << fmt::format("{}", fmt::join(first->phases, "\n"));
    EXPECT_FALSE(first->backend->ready());
    EXPECT_FALSE(first->backend->isReconnecting());
    try {
        onMain(first->backend->stop());
        ADD_FAILURE() << "the stop confirmed a teardown it could not confirm";
    } catch (const BackendFailure& failure) {
        EXPECT_EQ(failure, BackendFailure::cleanupUnconfirmed(inDoubt));
    }
    EXPECT_EQ(first->phases.back(), "Teardown uncertain: " + inDoubt + ". The device lease is kept.");
    EXPECT_EQ(agentsRunning(), "");

    auto next = makeBackend();
    onMain(next->backend->start());
    EXPECT_TRUE(next->backend->ready());
    EXPECT_FALSE(agentsRunning().empty());
    onMain(next->backend->stop());
    EXPECT_EQ(next->phases.back(), "Stopped: teardown confirmed.");
    EXPECT_EQ(agentsRunning(), "");
    EXPECT_EQ(device.adb({"forward", "--list"}).out.find("obrisk_"), std::string::npos);
    EXPECT_EQ(shell("ls -d /data/local/tmp/obrisk-*").out, "");
}

// The first node of a tree (pre-order) that `wanted` accepts.
const ControlNode* findNode(const ControlNode& node, const std::function<bool(const ControlNode&)>& wanted) {
    if (wanted(node)) {
        return &node;
    }
    for (const ControlNode& child : node.children) {
        if (const ControlNode* found = findNode(child, wanted)) {
            return found;
        }
    }
    return nullptr;
}

const ControlNode* nodeWithID(const ControlNode& node, const std::string& id) {
    return findNode(node, [&](const ControlNode& each) { return each.id == id; });
}

// The host's UI helper client against the device's helper through the real bridge: the app in
// front and the element tree come from the phone, a field found in the tree takes a tap at its
// frame and the typed text, the clipboard goes both ways, a key reaches the phone, and the turn the
// helper made is put back when its input ends, leaving nothing running.
TEST_F(AdbdFixture, TheUIHelperReadsAndDrivesThePhoneAndPutsItBack) {
    PrivateFolder scratch("ui-helper");
    Tools tools(ToolPaths({{"OBRISK_ADB", bridgeScript(device, scratch.path()).string()}}, scratch.path()));
    // The helper's time limits wait for this clock, which only the test could move: a loaded
    // machine starting the VM slowly cannot make them run out.
    VirtualClock clock;
    AdbRoutes routes;
    BridgeLoop loop;
    auto helper = std::make_shared<AndroidHelper>(
        loop.io.get_executor(),
        AndroidHelper::Options{.serial = device.token(),
                               .tools = &tools,
                               .helperFile = AdbdHarness::programFolder() / "obrisk-agent-host.jar",
                               .routes = &routes,
                               .clock = &clock});
    ControllerWork work(clock);
    AndroidHelperCalls phone{work, *helper};
    auto run = [&loop](auto task) {
        return obrisk::testing::settled(
            boost::asio::co_spawn(loop.io, std::move(task), boost::asio::use_future), "the helper's answer",
            120s);
    };

    EXPECT_EQ(run(phone.foregroundApp()), std::nullopt); // the home screen
    ControlNode home = run(phone.snapshot());
    ASSERT_EQ(home.children.size(), 1u); // the home screen is the system's one window
    const ControlNode* settings =
        findNode(home, [](const ControlNode& node) { return node.label == "Settings" && node.interactive; });
    ASSERT_NE(settings, nullptr) << "no Settings icon in the home screen's tree";
    EXPECT_EQ(settings->role, "button");

    ASSERT_EQ(shell("monkey -p local.obrisk.testbed.notes 1").status, 0);
    EXPECT_EQ(run(phone.foregroundApp()), "local.obrisk.testbed.notes");
    ControlNode notes = run(phone.snapshot());
    EXPECT_EQ(notes.children.size(), 2u); // the app's window, then the system's bars
    const ControlNode* title = nodeWithID(notes, "notes.title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->role, "field");
    EXPECT_EQ(title->label, "Title");
    EXPECT_FALSE(title->focused);
    // The frame is where the phone draws the field: a tap at its centre, in screen pixels, focuses it.
    UnitPoint centre = title->frame.center();
    ASSERT_EQ(
        shell("input tap " + std::to_string(centre.x * 1170) + " " + std::to_string(centre.y * 2532)).status,
        0);
    run(phone.type("typed by the helper"));
    title = nodeWithID(notes = run(phone.snapshot()), "notes.title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->focused);
    EXPECT_EQ(title->value, "typed by the helper");

    run(phone.setClipboard("copied through the helper"));
    EXPECT_EQ(run(phone.clipboard()), "copied through the helper");

    run(phone.setOrientation(ControlOrientation::landscapeLeft));
    EXPECT_EQ(screen().size(), QSize(2532, 1170));
    run(phone.press(ControlKey::home));
    EXPECT_EQ(run(phone.foregroundApp()), std::nullopt);
    const std::string sid = helper->status().sid.value_or("");
    ASSERT_FALSE(sid.empty());

    // The end of the helper's input: the phone turned back, no helper left, its folder removed.
    EXPECT_EQ(run(helper->stop()), std::nullopt);
    EXPECT_EQ(screen().size(), QSize(1170, 2532));
    EXPECT_EQ(shell("pgrep -f -- --sid=" + sid).status, 1);
    EXPECT_NE(shell("ls /data/local/tmp/obrisk-" + sid).status, 0);
}

} // namespace
} // namespace obrisk::testbed
