// The Android controller's device conditions against the testbed Android device through the real
// debug bridge: the command lines the companions send are run by the device's shell and services,
// and what each changes, and what its restore puts back, is read from the device itself; the lines
// the device ran are checked against golden lines.

#include "AdbdBridge.h"
#include "ApkManifest.h"
#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Devices/Android/Controller/AndroidConditions.h"
#include "Devices/Android/Controller/AndroidDeviceSettings.h"
#include "Devices/Android/Controller/AndroidEnvironment.h"
#include "Devices/Android/Controller/AndroidLogs.h"
#include "Devices/Android/Controller/AndroidNetwork.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Common/Tools.h"
#include "Devices/Stream/ControllerWork.h"
#include "Runtime/Paths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <utility>

#include <unistd.h>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Awaitable = boost::asio::awaitable<void>;

constexpr const char* notesApp = "local.obrisk.testbed.notes";

struct ConditionsRig {
    AdbdHarness device{"TBCND" + std::to_string(::getpid())};
    PrivateFolder scratch{"conditions"};
    Tools tools{ToolPaths({{"OBRISK_ADB", bridgeScript(device, scratch.path()).string()}}, scratch.path())};
    AdbRoutes routes;
    AndroidShell shell{device.token(), tools, routes};
    BridgeLoop loop;

    template <class Task>
    auto run(Task task) {
        return loop.run(std::move(task));
    }
    // What the code under test sent since the last call, without the rig's own reads.
    Lines sent() {
        keep();
        return std::exchange(sentLines, {});
    }
    // One line of the device's shell, its output without the last line end; "" when it failed.
    std::string read(const std::string& line) {
        keep();
        auto ran = device.adb({"-s", device.token(), "shell", line});
        device.takeLines();
        std::string out = ran.status == 0 ? ran.out : std::string();
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        return out;
    }
    std::string setting(const std::string& space, const std::string& key) {
        return read("settings get " + space + " " + key);
    }
    template <class Task>
    std::string outcome(Task task) {
        return loop.outcome(std::move(task));
    }
    // A package of the test's own on the device (debuggable when asked: run-as can enter it).
    void install(const std::string& package, bool debuggable) {
        ASSERT_EQ(installPackage(device, {package, "1", "1.0", "", debuggable}).status, 0);
    }
    Lines sentLines;
    void keep() {
        for (auto& line : device.takeLines()) {
            sentLines.push_back(std::move(line));
        }
    }
    std::shared_ptr<AndroidHelper> helper() {
        return std::make_shared<AndroidHelper>(
            loop.io.get_executor(),
            AndroidHelper::Options{.serial = device.token(),
                                   .tools = &tools,
                                   .helperFile = AdbdHarness::programFolder() / "obrisk-agent-host.jar",
                                   .routes = &routes});
    }
};

// The controller's condition calls over the real bridge.
struct CallsRig : ConditionsRig {
    std::shared_ptr<AndroidHelper> uiHelper = helper();
    ControllerWork work;
    AndroidConditions conditions{shell, *uiHelper, false, loop.io.get_executor()};
    AndroidDeviceSettings settings{shell};
    AndroidLogs logs{shell, {.tools = &tools, .routes = &routes}};
    AndroidConditionCalls calls{work,
                                shell,
                                *uiHelper,
                                conditions,
                                settings,
                                logs,
                                ControlDeviceKind::androidPhone,
                                [](double, double, std::stop_token) -> Awaitable { co_return; }};
    ~CallsRig() { run(uiHelper->stop()); }
};

TEST(AndroidConditionsTestbed, NetworkConditionsChangeTheRadiosAndGoBack) {
    ConditionsRig rig;
    ASSERT_EQ(rig.read("settings put global wifi_on 1; settings put global mobile_data 1; echo ok"), "ok");
    rig.sent();
    AndroidNetwork network(rig.shell, /*isEmulator=*/false);
    rig.run(network.set(ControlNetworkCondition::offline));
    EXPECT_EQ(rig.setting("global", "airplane_mode_on"), "1");
    EXPECT_EQ(rig.read("cmd connectivity airplane-mode"), "enabled");
    rig.run(network.set(ControlNetworkCondition::wifi));
    EXPECT_EQ(rig.setting("global", "airplane_mode_on"), "0");
    EXPECT_EQ(rig.setting("global", "wifi_on"), "1");
    EXPECT_EQ(rig.setting("global", "mobile_data"), "0");
    rig.run(network.set(ControlNetworkCondition::lte));
    EXPECT_EQ(rig.setting("global", "wifi_on"), "0");
    EXPECT_EQ(rig.setting("global", "mobile_data"), "1");

    EXPECT_EQ(rig.run(network.restore()), std::nullopt);
    EXPECT_EQ(rig.setting("global", "airplane_mode_on"), "0");
    EXPECT_EQ(rig.setting("global", "wifi_on"), "1");
    EXPECT_EQ(rig.setting("global", "mobile_data"), "1");
    // Each state read once, before its first change; the radios as one line.
    EXPECT_EQ(rig.sent(),
              (Lines{"settings get global airplane_mode_on", "cmd connectivity airplane-mode enable",
                     "cmd connectivity airplane-mode disable", "settings get global wifi_on",
                     "settings get global mobile_data", "svc wifi enable; svc data disable",
                     "cmd connectivity airplane-mode disable", "svc wifi disable; svc data enable",
                     "cmd connectivity airplane-mode disable", "svc wifi enable; svc data enable"}));
}

TEST(AndroidConditionsTestbed, TheStatusBarShowsItsDemoAndLeavesIt) {
    ConditionsRig rig;
    ASSERT_EQ(rig.read("settings put global sysui_demo_allowed 0; echo ok"), "ok");
    rig.sent();
    AndroidStatusBar bar(rig.shell);
    rig.run(bar.set(ControlStatusBar{.time = "09:41", .batteryPercent = 100, .charging = true}));
    EXPECT_EQ(rig.setting("global", "sysui_demo_allowed"), "1");
    const std::string shown = rig.read("dumpsys statusbar");
    EXPECT_NE(shown.find("mDemoMode=true"), std::string::npos) << shown;
    EXPECT_NE(shown.find("clock.hhmm=0941"), std::string::npos) << shown;
    EXPECT_NE(shown.find("battery.level=100"), std::string::npos) << shown;
    EXPECT_NE(shown.find("battery.plugged=true"), std::string::npos) << shown;

    EXPECT_EQ(rig.run(bar.restore()), std::nullopt);
    EXPECT_EQ(rig.read("dumpsys statusbar"), "  mDemoMode=false");
    EXPECT_EQ(rig.setting("global", "sysui_demo_allowed"), "0");
    const std::string demo = "am broadcast -a com.android.systemui.demo -e command ";
    EXPECT_EQ(rig.sent(),
              (Lines{"settings get global sysui_demo_allowed", "settings put global sysui_demo_allowed 1",
                     demo + "enter >/dev/null; " + demo + "clock -e hhmm 0941 >/dev/null; " + demo +
                         "battery -e level 100 -e plugged true >/dev/null",
                     demo + "exit >/dev/null", "settings put global sysui_demo_allowed '0'"}));
}

TEST(AndroidConditionsTestbed, TheTestLocationProviderIsSetUpMovedAndRemoved) {
    ConditionsRig rig;
    // The device refuses a test provider until the shell may mock locations.
    EXPECT_EQ(rig.read("cmd location providers add-test-provider gps"), "");
    rig.sent();
    TestProviderLocation location(rig.shell);
    rig.run(location.set(52.52, 13.405));
    rig.run(location.set(48.1, -11.5));
    EXPECT_NE(rig.read("dumpsys location").find("gps: enabled=true location=48.1,-11.5"), std::string::npos)
        << rig.read("dumpsys location");
    EXPECT_EQ(rig.read("appops get com.android.shell android:mock_location"), "MOCK_LOCATION: allow");

    EXPECT_EQ(rig.run(location.restore()), std::nullopt);
    EXPECT_EQ(rig.read("dumpsys location").find("gps:"), std::string::npos);
    EXPECT_EQ(rig.read("appops get com.android.shell android:mock_location"), "No operations.");
    const std::string providers = "cmd location providers ";
    EXPECT_EQ(rig.sent(),
              (Lines{"appops set com.android.shell android:mock_location allow",
                     providers + "add-test-provider gps", providers + "set-test-provider-enabled gps true",
                     providers + "set-test-provider-location gps --location 52.52,13.405",
                     providers + "set-test-provider-location gps --location 48.1,-11.5",
                     providers + "remove-test-provider gps",
                     "appops set com.android.shell android:mock_location default"}));
}

TEST(AndroidConditionsTestbed, EnvironmentAndAppearanceChangeTheDeviceAndGoBack) {
    ConditionsRig rig;
    ASSERT_EQ(rig.read("setprop persist.sys.timezone Europe/Berlin; echo ok"), "ok");
    rig.sent();
    auto helper = std::make_shared<AndroidHelper>(
        rig.loop.io.get_executor(),
        AndroidHelper::Options{.serial = rig.device.token(), .tools = &rig.tools, .routes = &rig.routes});
    AndroidEnvironment environment(rig.shell, *helper);
    rig.run(environment.set({.fontScale = 1.25, .displayDensity = 300, .timeZone = "Asia/Tokyo"}));
    EXPECT_EQ(rig.setting("system", "font_scale"), "1.25");
    EXPECT_EQ(rig.read("wm density"), "Physical density: 480\nOverride density: 300");
    EXPECT_EQ(rig.read("getprop persist.sys.timezone"), "Asia/Tokyo");
    EXPECT_EQ(rig.setting("global", "auto_time_zone"), "0");
    // A zone the device does not know is its refusal, passed on.
    EXPECT_THROW(rig.run(environment.set({.timeZone = "Mars/Base"})), ControlError);

    AndroidDeviceSettings appearance(rig.shell);
    rig.run(appearance.setAppearance(ControlAppearance::dark));
    EXPECT_EQ(rig.read("cmd uimode night"), "Night mode: yes");

    EXPECT_EQ(rig.run(environment.restore()), std::nullopt);
    EXPECT_EQ(rig.run(appearance.restore()), std::nullopt);
    EXPECT_EQ(rig.setting("system", "font_scale"), "null");
    EXPECT_EQ(rig.read("wm density"), "Physical density: 480");
    EXPECT_EQ(rig.read("getprop persist.sys.timezone"), "Europe/Berlin");
    EXPECT_EQ(rig.setting("global", "auto_time_zone"), "null");
    EXPECT_EQ(rig.read("cmd uimode night"), "Night mode: no");
    // Values read from the device go back quoted.
    EXPECT_EQ(rig.sent(),
              (Lines{"settings get system font_scale", "settings put system font_scale 1.25", "wm density",
                     "wm density 300", "getprop persist.sys.timezone", "settings get global auto_time_zone",
                     "settings put global auto_time_zone 0", "cmd alarm set-timezone 'Asia/Tokyo'",
                     "settings put global auto_time_zone 0", "cmd alarm set-timezone 'Mars/Base'",
                     "cmd uimode night", "cmd uimode night yes", "wm density reset",
                     "cmd alarm set-timezone 'Europe/Berlin'", "settings delete global auto_time_zone",
                     "settings delete system font_scale", "cmd uimode night 'no'"}));
}

TEST(AndroidConditionsTestbed, AnAppsUserIDIsReadFromTheDevicesPackageList) {
    ConditionsRig rig;
    const std::string listing = rig.read("cmd package list packages -U");
    // The system's apps share the system's user id, as on a phone: no one app's lines can be told apart.
    EXPECT_THROW(AndroidLogs::uniqueUID("com.android.settings", listing), ControlError);
    std::string notes = AndroidLogs::uniqueUID("local.obrisk.testbed.notes", listing);
    EXPECT_TRUE(AndroidLogs::logcatUID(notes)) << notes;
    EXPECT_THROW(AndroidLogs::uniqueUID("com.absent", listing), ControlError);
}

TEST(AndroidConditionsTestbed, LogsComeFromTheDevicesLogcatAndAnAppsOwnLinesAreToldApart) {
    ConditionsRig rig;
    ASSERT_EQ(rig.read("log -p w -t ObriskShell 'said by the shell'; echo ok"), "ok");
    ASSERT_EQ(
        rig.read("am start -a android.intent.action.VIEW -d https://example.org/page >/dev/null; echo ok"),
        "ok");
    AndroidLogs logs(rig.shell, {.tools = &rig.tools, .routes = &rig.routes});
    auto has = [](const std::vector<ControlLogLine>& lines, std::string_view text) {
        return std::any_of(lines.begin(), lines.end(), [&](const ControlLogLine& line) {
            return line.message.find(text) != std::string::npos;
        });
    };
    // The stream's backlog may still be arriving on a loaded machine: ask again within a bound.
    std::vector<ControlLogLine> all;
    for (int attempt = 0; attempt < 60 && !has(all, "said by the shell"); ++attempt) {
        all = rig.run(logs.lines(std::nullopt, std::nullopt, 500));
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(has(all, "said by the shell"));
    auto shellLine = std::find_if(all.begin(), all.end(),
                                  [](const ControlLogLine& line) { return line.process == "ObriskShell"; });
    ASSERT_NE(shellLine, all.end());
    EXPECT_EQ(shellLine->level, ControlLogLevel::warning);

    // Only the browser's own line is the browser's: not the shell's, not the system's about it.
    std::vector<ControlLogLine> browser;
    for (int attempt = 0; attempt < 60 && !has(browser, "Opened https://example.org/page"); ++attempt) {
        browser = rig.run(logs.lines(std::nullopt, "local.obrisk.testbed.browser", 500));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(has(browser, "Opened https://example.org/page"));
    EXPECT_FALSE(has(browser, "said by the shell"));
    EXPECT_FALSE(has(browser, "Start proc"));
    rig.run(logs.stop());
}

TEST(AndroidConditionsTestbed, NotificationsArePostedOnThePhoneAndTakenBackByTheHelper) {
    ConditionsRig rig;
    auto helper = rig.helper();
    AndroidNotifications notifications(rig.shell, *helper);
    ASSERT_EQ(rig.read(std::string("monkey -p ") + notesApp + " 1 >/dev/null; echo ok"), "ok");
    rig.sent();
    // Made outside the coroutine: GCC 12 cannot keep a braced list of literals across a suspension.
    ControlNotification plain{.app = notesApp, .title = "It's here", .body = "b"};
    ControlNotification withData{
        .app = notesApp, .title = "t", .body = "x", .data = {{"b", "2"}, {"a", "it's"}}};
    rig.run([&]() -> Awaitable {
        co_await notifications.send(plain);
        co_await notifications.send(withData);
    });
    Lines lines = rig.sent();
    ASSERT_EQ(lines.size(), 3u);
    auto tagOf = [](const std::string& line, std::string_view after) {
        std::size_t at = line.find(after) + after.size();
        return line.substr(at, line.find(' ', at) - at);
    };
    const std::string first = tagOf(lines[0], "'It'\\''s here' "), second = tagOf(lines[1], "'t' ");
    EXPECT_EQ(notifications.posted(), (std::set<std::string>{first, second}));
    EXPECT_EQ(lines, (Lines{"cmd notification post -S bigtext -t 'It'\\''s here' " + first + " 'b'",
                            "cmd notification post -S bigtext -t 't' " + second + " 'x'",
                            std::string("am broadcast -a local.obrisk.device.NOTIFICATION -p ") + notesApp +
                                " --es 'a' 'it'\\''s' --es 'b' '2'"}));
    // The phone shows both; the running app received the data as it was given.
    EXPECT_EQ(rig.read("cmd notification list"),
              "0|com.android.shell|2020|" + first + "|2000\n0|com.android.shell|2020|" + second + "|2000");
    EXPECT_NE(rig.read("logcat -d -v brief").find("Received local.obrisk.device.NOTIFICATION: a=it's, b=2"),
              std::string::npos);

    EXPECT_EQ(rig.run(notifications.restore()), std::nullopt);
    EXPECT_EQ(rig.read("cmd notification list"), "");
    EXPECT_TRUE(notifications.posted().empty());
    EXPECT_EQ(rig.run(helper->stop()), std::nullopt);
}

TEST(AndroidConditionsTestbed, ADebuggableAppsPreferencesAreReadChangedAndPutBack) {
    CallsRig rig;
    const std::string app = "local.example.prefs";
    rig.install(app, /*debuggable=*/true);
    const std::string settings =
        R"(<?xml version='1.0' encoding='utf-8' standalone='yes' ?><map><string name="name">Ann's</string><int name="n" value="3" /></map>)";
    ASSERT_EQ(rig.read("echo " + AndroidShell::quote(settings) + " | run-as " + app +
                       " sh -c 'mkdir -p shared_prefs && cat > shared_prefs/settings.xml'; echo ok"),
              "ok");
    auto onDevice = [&](const std::string& file) { return rig.read("run-as " + app + " cat " + file); };
    const std::string before = onDevice("shared_prefs/settings.xml");
    rig.sent();

    EXPECT_EQ(rig.run(rig.calls.preferences(app)),
              (std::vector<ControlPreference>{{"settings", "name", "string", "Ann's"},
                                              {"settings", "n", "int", "3"}}));
    EXPECT_EQ(
        rig.sent(),
        (Lines{
            "run-as " + app + " true",
            "run-as " + app +
                R"( sh -c 'for f in shared_prefs/*.xml; do [ -f "$f" ] || continue; echo "@@$f"; base64 "$f"; done')"}));

    const ControlPreference four{"settings", "n", "int", "4"}, five{"settings", "n", "int", "5"},
        fresh{"fresh", "on", "bool", "true"};
    rig.run([&]() -> Awaitable {
        co_await rig.calls.setPreference(four, app);
        co_await rig.calls.setPreference(five, app);
        co_await rig.calls.setPreference(fresh, app);
    });
    Lines lines = rig.sent();
    ASSERT_EQ(lines.size(), 14u);
    // Each change: the probe, the app stopped, the file read (when it is there) and written whole.
    const std::string write = " | run-as " + app + " sh -c 'mkdir -p shared_prefs && base64 -d > ";
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
              (Lines{"run-as " + app + " true", "am force-stop " + app,
                     "run-as " + app + " test -f shared_prefs/settings.xml",
                     "run-as " + app + " base64 shared_prefs/settings.xml"}));
    EXPECT_TRUE(lines[4].starts_with("echo ") && lines[4].ends_with(write + "shared_prefs/settings.xml'"))
        << lines[4];
    // A file that is not there yet is not read.
    EXPECT_EQ(Lines(lines.begin() + 10, lines.begin() + 13),
              (Lines{"run-as " + app + " true", "am force-stop " + app,
                     "run-as " + app + " test -f shared_prefs/fresh.xml"}));
    EXPECT_TRUE(lines[13].ends_with(write + "shared_prefs/fresh.xml'")) << lines[13];
    EXPECT_NE(onDevice("shared_prefs/settings.xml").find(R"(<int name="n" value="5")"), std::string::npos)
        << onDevice("shared_prefs/settings.xml");
    EXPECT_NE(onDevice("shared_prefs/fresh.xml").find(R"(<boolean name="on" value="true")"),
              std::string::npos)
        << onDevice("shared_prefs/fresh.xml");

    // A release build's preferences stay private.
    rig.sent();
    EXPECT_EQ(rig.outcome([&]() { return rig.calls.preferences(notesApp); }),
              std::string("unsupported: Android keeps ") + notesApp +
                  "'s preferences private unless it's a debuggable build.");
    EXPECT_EQ(rig.sent(), (Lines{std::string("run-as ") + notesApp + " true"}));

    // Put back: the file as it was before the first change, the new file gone.
    EXPECT_EQ(rig.run(rig.conditions.preferences.restore()), std::nullopt);
    EXPECT_EQ(onDevice("shared_prefs/settings.xml"), before);
    EXPECT_EQ(rig.read("run-as " + app + " ls shared_prefs"), "settings.xml");
    rig.sent();
    EXPECT_EQ(rig.run(rig.conditions.preferences.restore()), std::nullopt);
    EXPECT_TRUE(rig.sent().empty());

    // An app without preferences reads as none; a first change makes the folder and the file, and
    // the restore removes the file again.
    const std::string empty = "local.example.noprefs";
    rig.install(empty, /*debuggable=*/true);
    EXPECT_EQ(rig.run(rig.calls.preferences(empty)), std::vector<ControlPreference>{});
    const ControlPreference first{"first", "name", "string", "it's"};
    rig.run(rig.calls.setPreference(first, empty));
    EXPECT_EQ(rig.run(rig.calls.preferences(empty)), std::vector<ControlPreference>{first});
    EXPECT_EQ(rig.run(rig.conditions.preferences.restore()), std::nullopt);
    EXPECT_EQ(rig.read("run-as " + empty + " ls shared_prefs"), "");
    rig.sent();

    // An app removed after its change is forgotten at restore: nothing to put back.
    rig.run(rig.calls.setPreference(four, app));
    ASSERT_EQ(rig.read("pm uninstall " + app), "Success");
    rig.sent();
    EXPECT_EQ(rig.run(rig.conditions.preferences.restore()), std::nullopt);
    EXPECT_EQ(rig.sent(), (Lines{"am force-stop " + app, "run-as " + app + " true", "pm path " + app}));
}

TEST(AndroidConditionsTestbed, FilesAreListedWhereTheAppKeepsThem) {
    CallsRig rig;
    const std::string app = "local.example.files";
    rig.install(app, /*debuggable=*/true);
    ASSERT_EQ(rig.read("run-as " + app + " sh -c " +
                       AndroidShell::quote("mkdir -p \"it's/sub\" && echo hello > \"it's/a.txt\"") +
                       "; echo ok"),
              "ok");
    ASSERT_EQ(rig.read(std::string("mkdir -p /sdcard/Android/data/") + notesApp +
                       "/files && echo 1234 > /sdcard/Android/data/" + notesApp + "/files/n.txt; echo ok"),
              "ok");
    rig.sent();
    using Entries = std::vector<ControlFileEntry>;
    EXPECT_EQ(rig.run(rig.calls.listFiles(app, "it's")),
              (Entries{{"it's/a.txt", false, 6}, {"it's/sub", true, std::nullopt}}));
    EXPECT_EQ(rig.run(rig.calls.listFiles(app, "")), (Entries{{"it's", true, std::nullopt}}));
    EXPECT_EQ(rig.run(rig.calls.listFiles(notesApp, "")), (Entries{{"n.txt", false, 5}}));
    EXPECT_EQ(rig.run(rig.calls.listFiles(std::nullopt, std::string("/sdcard/Android/data/") + notesApp)),
              (Entries{{std::string("/sdcard/Android/data/") + notesApp + "/files", true, std::nullopt}}));
    const std::string stat = " || exit 9; stat -c '%F|%s|%n' .* * 2>/dev/null; exit 0";
    EXPECT_EQ(rig.sent(), (Lines{"run-as " + app + " true",
                                 "run-as " + app + " sh -c " + AndroidShell::quote("cd 'it'\\''s'" + stat),
                                 "run-as " + app + " true",
                                 "run-as " + app + " sh -c " + AndroidShell::quote("cd '.'" + stat),
                                 std::string("run-as ") + notesApp + " true",
                                 std::string("cd /sdcard/Android/data/") + notesApp +
                                     "/files 2>/dev/null || exit 9; cd '.'" + stat,
                                 std::string("cd '/sdcard/Android/data/") + notesApp + "'" + stat}));
    // A folder that is not there lists nothing; the app's folder is not the shell's to list.
    EXPECT_NE(rig.outcome([&]() { return rig.calls.listFiles(app, "nowhere"); }), "ok");
    EXPECT_NE(rig.outcome([&]() { return rig.calls.listFiles(std::nullopt, "/data/user/0/" + app); }), "ok");
}

TEST(AndroidConditionsTestbed, AnAppsRuntimePermissionsAreReset) {
    CallsRig rig;
    const std::string app = "local.example.perms";
    rig.install(app, /*debuggable=*/false);
    ASSERT_EQ(rig.read("pm grant " + app + " android.permission.CAMERA; echo ok"), "ok");
    rig.sent();
    EXPECT_EQ(rig.outcome([&]() { return rig.calls.resetPermissions(app); }), "ok");
    EXPECT_EQ(rig.outcome([&]() { return rig.calls.resetPermissions("x;reboot"); }),
              "notFound: x;reboot isn't an Android package name.");
    EXPECT_EQ(rig.sent(), (Lines{"pm reset-permissions -p " + app}));
    EXPECT_EQ(rig.read("dumpsys package " + app + " | grep granted"), "");
}

TEST(AndroidConditionsTestbed, AnAppsLauncherShortcutsAreListedAndRun) {
    CallsRig rig;
    rig.sent();
    EXPECT_EQ(rig.run(rig.calls.shortcuts(notesApp)), (Lines{"new"}));
    rig.run(rig.calls.runShortcut("new", notesApp));
    EXPECT_EQ(rig.read("dumpsys window | grep mCurrentFocus"),
              std::string("  mCurrentFocus=Window{1 u0 ") + notesApp + "/.MainActivity}");
    EXPECT_EQ(rig.outcome([&]() { return rig.calls.runShortcut("compose", notesApp); }),
              std::string("notFound: ") + notesApp + " has no shortcut compose.");
    const std::string list = std::string("cmd shortcut get-shortcuts --flags 11 ") + notesApp;
    EXPECT_EQ(rig.sent(), (Lines{list, list,
                                 std::string("am start '-a' '") + notesApp + ".new' '-n' '" + notesApp +
                                     "/.MainActivity'",
                                 list}));
    // An app without shortcuts has none to list.
    EXPECT_EQ(rig.run(rig.calls.shortcuts("local.obrisk.testbed.browser")), Lines{});
}

} // namespace
} // namespace obrisk::testbed
