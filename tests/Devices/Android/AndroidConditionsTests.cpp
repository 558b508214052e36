// The condition bundle of an Android device and the controller's condition operations: route
// playback on the virtual clock, test notifications, app preferences, the bundle's restore order
// with the first message winning, and the operations' commands and refusals against a scripted
// device.

#include "DeviceScript.h"
#include "Devices/Android/Controller/AndroidConditions.h"
#include "Devices/Android/Controller/AndroidLogs.h"
#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Stream/ControllerWork.h"
#include "EmulatorGRPC/AndroidPrefsXML.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace obrisk {
namespace {

using testing::DeviceScript;
using testing::Lines;
using Awaitable = boost::asio::awaitable<void>;

std::string encoded(std::string_view text) {
    return text::base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Positions a route's setter received, with the virtual time of each.
struct Positions {
    std::mutex mutex;
    std::vector<std::tuple<std::int64_t, double, double>> seen;
    VirtualClock* clock = nullptr;
    Clock::TimePoint start{};

    AndroidRoute::Setter setter() {
        return [this](double latitude, double longitude, std::stop_token) -> Awaitable {
            std::lock_guard lock(mutex);
            auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start).count();
            seen.emplace_back(at, latitude, longitude);
            co_return;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

TEST(AndroidRoute, PlaysOnePositionPerSecondOfRouteTimeAndEndsAtTheLastPoint) {
    DeviceScript device;
    AndroidRoute route(device.io.get_executor(), device.clock);
    Positions positions{.clock = &device.clock, .start = device.clock.now()};
    // Route times count from the first point, not from zero.
    route.play({{0, 0, 5000}, {10, 20, 7500}}, positions.setter());
    device.waitUntil([&] { return positions.count() == 1; }, "the first point");
    for (int i = 0; i < 3; ++i) {
        device.clock.waitForSleepers(1);
        device.clock.advanceToNext();
        device.waitUntil([&] { return positions.count() == static_cast<std::size_t>(i + 2); },
                         "the next point");
    }
    device.run([&]() { return route.stop(); });
    EXPECT_EQ(device.clock.sleeperCount(), 0u);
    std::vector<std::tuple<std::int64_t, double, double>> expected{
        {0, 0, 0}, {1000, 4, 8}, {2000, 8, 16}, {2500, 10, 20}};
    EXPECT_EQ(positions.seen, expected);
}

TEST(AndroidRoute, RefusesBadRoutesWithoutTouchingThePlaybackAndStopsWhenAsked) {
    struct Case {
        std::vector<ControlRoutePoint> points;
        std::string refusal;
    };
    const Case cases[] = {
        {{}, "A route needs at least one point."},
        {{{0, 0, -1}}, "A route's times must rise."},
        {{{0, 0, 0}, {0, 0, 500}, {0, 0, 400}}, "A route's times must rise."},
        {{{-90.5, 0, 0}}, "A route's points need a latitude within 90 and a longitude within 180."},
        {{{std::nan(""), 0, 0}}, "A route's points need a latitude within 90 and a longitude within 180."},
    };
    DeviceScript device;
    AndroidRoute route(device.io.get_executor(), device.clock);
    Positions positions{.clock = &device.clock, .start = device.clock.now()};
    route.play({{90, 180, 0}, {0, 0, 60000}}, positions.setter());
    device.waitUntil([&] { return positions.count() == 1; }, "the first point");
    for (const Case& c : cases) {
        try {
            route.play(c.points, positions.setter());
            ADD_FAILURE() << "accepted " << c.refusal;
        } catch (const ControlError& error) {
            EXPECT_EQ(error.reason(), c.refusal);
        }
    }
    // The playing route went on through the refusals, and ends when stopped.
    device.clock.waitForSleepers(1);
    device.clock.advanceToNext();
    device.waitUntil([&] { return positions.count() == 2; }, "the second point");
    device.run([&]() { return route.stop(); });
    EXPECT_EQ(device.clock.sleeperCount(), 0u);
    device.run([&]() { return route.stop(); });
    // Points at the same time: the position at that time is the earlier of them, set once.
    EXPECT_EQ(AndroidRoute::position({{0, 0, 0}, {1, 1, 1000}, {2, 2, 1000}}, 1000), std::pair(1.0, 1.0));
}

// A position that is still being set when the route is stopped is given up with it: the stop waits
// for the playback's end, which would otherwise wait for the device.
TEST(AndroidRoute, AStoppedRouteGivesUpThePositionItIsSetting) {
    DeviceScript device;
    AndroidRoute route(device.io.get_executor(), device.clock);
    std::atomic<bool> given{false};
    route.play({{1, 2, 0}, {3, 4, 5000}}, [&](double, double, std::stop_token stop) -> Awaitable {
        try {
            co_await device.clock.sleep(std::chrono::hours(1), stop);
        } catch (const Cancelled&) {
            given = true;
            throw;
        }
    });
    device.clock.waitForSleepers(1);
    device.run([&]() { return route.stop(); });
    EXPECT_TRUE(given);
    EXPECT_EQ(device.clock.sleeperCount(), 0u);
}

TEST(AndroidNotifications, PostsUnderATagOfItsOwnAndRemovesEveryTagOnRestore) {
    DeviceScript device;
    AndroidNotifications notifications(device.shell, *device.helper);
    EXPECT_EQ(device.run([&]() { return notifications.restore(); }), std::nullopt);
    // Made outside the coroutine: GCC 12 cannot keep a braced list of literals across a suspension.
    ControlNotification plain{.app = "com.example", .title = "It's here", .body = "b"};
    ControlNotification withData{
        .app = "com.example", .title = "t", .body = "x", .data = {{"b", "2"}, {"a", "it's"}}};
    device.run([&]() -> Awaitable {
        co_await notifications.send(plain);
        co_await notifications.send(withData);
    });
    std::set<std::string> tags = notifications.posted();
    ASSERT_EQ(tags.size(), 2u);
    Lines lines = device.take();
    ASSERT_EQ(lines.size(), 3u);
    auto tagOf = [](const std::string& line, std::string_view after) {
        std::size_t at = line.find(after) + after.size();
        return line.substr(at, line.find(' ', at) - at);
    };
    std::string first = tagOf(lines[0], "'It'\\''s here' ");
    std::string second = tagOf(lines[1], "'t' ");
    EXPECT_TRUE(tags.contains(first) && tags.contains(second) && first != second);
    EXPECT_EQ(first.size(), 15u);
    EXPECT_EQ(lines[0], "cmd notification post -S bigtext -t 'It'\\''s here' " + first + " 'b'");
    EXPECT_EQ(lines[2], "am broadcast -a local.obrisk.device.NOTIFICATION -p com.example --es 'a' 'it'\\''s' "
                        "--es 'b' '2'");

    // One removal fails: that tag stays for the next restore.
    device.bridge.file("fail-40", "gone wrong");
    EXPECT_EQ(device.run([&]() { return notifications.restore(); }),
              std::string(AndroidNotifications::restoreText));
    EXPECT_EQ(notifications.posted().size(), 2u);
    std::filesystem::remove(device.bridge.path("fail-40"));
    EXPECT_EQ(device.run([&]() { return notifications.restore(); }), std::nullopt);
    EXPECT_TRUE(notifications.posted().empty());
}

TEST(AndroidPreferences, ReadsEveryFileAndPutsChangedFilesBack) {
    DeviceScript device;
    AndroidPreferences preferences(device.shell);
    const std::string settings =
        R"(<?xml version='1.0' encoding='utf-8' standalone='yes' ?><map><string name="name">Ann</string><int name="n" value="3" /></map>)";
    const std::string script =
        R"(run-as com.example sh -c 'for f in shared_prefs/*.xml; do [ -f "$f" ] || continue; echo "@@$f"; base64 "$f"; done')";
    device.answer(script, "noise@@shared_prefs/settings.xml\n" + encoded(settings) +
                              "\n@@broken\n@@shared_prefs/x.xml\n!!\n");
    auto read = device.run([&]() { return preferences.read("com.example"); });
    EXPECT_EQ(read, (std::vector<ControlPreference>{{"settings", "name", "string", "Ann"},
                                                    {"settings", "n", "int", "3"}}));

    // settings.xml exists, fresh.xml does not.
    device.answer("run-as com.example test -f shared_prefs/settings.xml", "");
    device.fail("run-as com.example test -f shared_prefs/fresh.xml", "");
    device.answer("run-as com.example base64 shared_prefs/settings.xml", encoded(settings));
    device.take();
    const ControlPreference four{"settings", "n", "int", "4"}, five{"settings", "n", "int", "5"},
        fresh{"fresh", "on", "bool", "true"};
    device.run([&]() -> Awaitable {
        co_await preferences.set(four, "com.example");
        co_await preferences.set(five, "com.example");
        co_await preferences.set(fresh, "com.example");
    });
    Lines lines = device.take();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "am force-stop com.example");
    EXPECT_EQ(lines[1], "run-as com.example test -f shared_prefs/settings.xml");
    EXPECT_EQ(lines[2], "run-as com.example base64 shared_prefs/settings.xml");
    EXPECT_TRUE(lines[3].starts_with("echo "));
    EXPECT_TRUE(lines[3].ends_with(
        " | run-as com.example sh -c 'mkdir -p shared_prefs && base64 -d > shared_prefs/settings.xml'"));
    std::string written = lines[3].substr(5, lines[3].find(' ', 5) - 5);
    auto file = text::fromBase64(written, text::Base64Input::lenient);
    ASSERT_TRUE(file);
    EXPECT_EQ(AndroidPrefsXML::entries(*file).back(), (AndroidPrefsXML::Entry{"n", "int", "4"}));

    // Refusals: a bad domain before anything runs, a value that does not fit its type.
    for (const char* domain : {"../x", "a b", ""}) {
        EXPECT_EQ(device.outcome([&]() {
            return preferences.set({domain, "k", "int", "1"}, "com.example");
        }),
                  "failed: " + std::string(domain) + " isn't a preferences file name.");
    }
    EXPECT_TRUE(device.take().empty());
    device.fail("run-as com.example test -f shared_prefs/com.example_prefs-1.xml", "");
    EXPECT_EQ(device.outcome([&]() {
        return preferences.set({"com.example_prefs-1", "k", "set", "1"}, "com.example");
    }),
              "failed: set isn't a preference type here: int, long, float, bool or string.");
    device.take();

    // Restore: the first bytes of settings.xml written back, fresh.xml removed, the refused
    // change's file (absent before) removed too.
    EXPECT_EQ(device.run([&]() { return preferences.restore(); }), std::nullopt);
    Lines restored = device.take();
    EXPECT_EQ(restored.front(), "am force-stop com.example");
    EXPECT_NE(std::find(restored.begin(), restored.end(),
                        "echo " + encoded(settings) +
                            " | run-as com.example sh -c 'mkdir -p shared_prefs && base64 -d > "
                            "shared_prefs/settings.xml'"),
              restored.end());
    EXPECT_NE(std::find(restored.begin(), restored.end(), "run-as com.example rm -f shared_prefs/fresh.xml"),
              restored.end());
    EXPECT_EQ(device.run([&]() { return preferences.restore(); }), std::nullopt);
    EXPECT_TRUE(device.take().empty());
}

TEST(AndroidPreferences, AnUninstalledAppIsForgottenAndATooBigFileIsKept) {
    DeviceScript device;
    AndroidPreferences preferences(device.shell);
    std::string big = "<map><string name=\"s\">" + std::string(80'000, 'x') + "</string></map>";
    device.answer("run-as com.big base64 shared_prefs/p.xml", encoded(big));
    device.fail("run-as com.gone test -f shared_prefs/p.xml", "");
    device.run([&]() { return preferences.set({"p", "k", "string", "v"}, "com.gone"); });
    // A file too big to travel on a shell line cannot be changed, nor written back once recorded.
    EXPECT_EQ(device.outcome([&]() {
        return preferences.set({"p", "k", "string", "v"}, "com.big");
    }),
              "failed: " + std::string(AndroidPreferences::tooBigText));
    device.take();
    device.fail("run-as com.gone true", "");
    device.fail("pm path com.gone", "");
    EXPECT_EQ(device.run([&]() { return preferences.restore(); }),
              std::string(AndroidPreferences::restoreText));
    // The app that is gone is not asked again; the big file still is.
    device.take();
    EXPECT_EQ(device.run([&]() { return preferences.restore(); }),
              std::string(AndroidPreferences::restoreText));
    for (const std::string& line : device.take()) {
        EXPECT_EQ(line.find("com.gone"), std::string::npos) << line;
    }
}

struct ConditionsRig {
    DeviceScript device;
    ControllerWork work{device.clock};
    AndroidConditions conditions{device.shell, *device.helper, false, device.io.get_executor(), device.clock};
    AndroidDeviceSettings settings{device.shell};
    AndroidLogs logs{device.shell,
                     {.tools = &device.tools, .routes = &device.routes, .clock = &device.clock}};
    Lines located;
    AndroidConditionCalls calls{work,
                                device.shell,
                                *device.helper,
                                conditions,
                                settings,
                                logs,
                                ControlDeviceKind::androidPhone,
                                [this](double latitude, double longitude, std::stop_token) -> Awaitable {
                                    located.push_back(androiddevicetext::numberText(latitude) + "," +
                                                      androiddevicetext::numberText(longitude));
                                    co_return;
                                }};
};

TEST(AndroidConditions, RestoreRunsEveryStepInOrderAndTheFirstMessageWins) {
    ConditionsRig rig;
    DeviceScript& device = rig.device;
    EXPECT_EQ(device.run([&]() { return rig.conditions.restore(); }), std::nullopt);
    EXPECT_TRUE(device.take().empty());

    device.answer("settings get global airplane_mode_on", "0\n");
    device.answer("wm density", "");
    const ControlStatusBar bar{.wifiBars = 2};
    const ControlEnvironment environment{.displayDensity = 300};
    device.run([&]() -> Awaitable {
        co_await rig.calls.setStatusBar(bar);
        co_await rig.calls.setNetwork(ControlNetworkCondition::offline);
        co_await rig.calls.setEnvironment(environment);
    });
    device.take();
    const std::string exit = "am broadcast -a com.android.systemui.demo -e command exit >/dev/null";
    device.fail(exit, "no", true);
    device.fail("cmd connectivity airplane-mode disable", "no", true);
    device.fail("wm density reset", "no", true);
    EXPECT_EQ(device.run([&]() { return rig.conditions.restore(); }),
              std::string(AndroidStatusBar::exitText));
    EXPECT_EQ(device.take(), (Lines{exit, "cmd connectivity airplane-mode disable", "wm density reset"}));
    // Only what failed is tried again; with the status bar back, the network's message is next.
    device.fail("cmd connectivity airplane-mode disable", "no", true);
    EXPECT_EQ(device.run([&]() { return rig.conditions.restore(); }),
              std::string(AndroidNetwork::airplaneText));
    EXPECT_EQ(device.take(), (Lines{exit, "settings delete global sysui_demo_allowed",
                                    "cmd connectivity airplane-mode disable", "wm density reset"}));
    EXPECT_EQ(device.run([&]() { return rig.conditions.restore(); }), std::nullopt);
    EXPECT_EQ(device.take(), (Lines{"cmd connectivity airplane-mode disable"}));
}

TEST(AndroidConditions, OperationsRunTheirCommandsAndRefuseBeforeTheDevice) {
    ConditionsRig rig;
    DeviceScript& device = rig.device;
    const std::string listing = "directory|4096|.\ndirectory|4096|Download\nregular file|12|a.txt\n";
    struct Case {
        std::function<Awaitable()> call;
        std::string outcome;
        Lines lines;
    };
    device.fail("run-as com.release true", "run-as: package not debuggable");
    device.answer("cmd shortcut get-shortcuts --flags 11 com.example.app",
                  "ShortcutInfo {id=compose, flags=0x1, intents=[Intent { act=android.intent.action.VIEW "
                  "dat=app://new cmp=com.example/.Main }/]}\nShortcutInfo {id=bare, flags=0x1}\n");
    device.answer("am start '-a' 'android.intent.action.VIEW' '-d' 'app://new' '-n' 'com.example/.Main'",
                  "Starting: Intent\nError: Activity class does not exist.\n");
    const std::string script = "cd 'it'\\''s' || exit 9; stat -c '%F|%s|%n' .* * 2>/dev/null; exit 0";
    const Case cases[] = {
        {[&]() -> Awaitable { co_await rig.calls.resetPermissions("com.example"); },
         "ok",
         {"pm reset-permissions -p com.example"}},
        {[&]() -> Awaitable { co_await rig.calls.resetPermissions("not a package"); },
         "notFound: not a package isn't an Android package name.",
         {}},
        {[&]() -> Awaitable { co_await rig.calls.listFiles(std::nullopt, "sdcard/Download"); },
         "failed: A device path has to be absolute.",
         {}},
        {[&]() -> Awaitable { co_await rig.calls.listFiles(std::nullopt, "/it's"); },
         "ok",
         {"cd '/it'\\''s' || exit 9; stat -c '%F|%s|%n' .* * 2>/dev/null; exit 0"}},
        {[&]() -> Awaitable { co_await rig.calls.listFiles("com.example", "it's"); },
         "ok",
         {"run-as com.example true", "run-as com.example sh -c " + AndroidShell::quote(script)}},
        {[&]() -> Awaitable { co_await rig.calls.listFiles("com.release", ""); },
         "ok",
         {"run-as com.release true", "cd /sdcard/Android/data/com.release/files 2>/dev/null || exit 9; cd "
                                     "'.' || exit 9; stat -c '%F|%s|%n' .* * "
                                     "2>/dev/null; exit 0"}},
        {[&]() -> Awaitable { co_await rig.calls.preferences("com.release"); },
         "unsupported: Android keeps com.release's preferences private unless it's a debuggable build.",
         {"run-as com.release true"}},
        {[&]() -> Awaitable { co_await rig.calls.runShortcut("missing", "com.example.app"); },
         "notFound: com.example.app has no shortcut missing.",
         {"cmd shortcut get-shortcuts --flags 11 com.example.app"}},
        {[&]() -> Awaitable { co_await rig.calls.runShortcut("bare", "com.example.app"); },
         "failed: Android didn't say what bare starts.",
         {"cmd shortcut get-shortcuts --flags 11 com.example.app"}},
        {[&]() -> Awaitable { co_await rig.calls.runShortcut("compose", "com.example.app"); },
         "failed: Error: Activity class does not exist.",
         {"cmd shortcut get-shortcuts --flags 11 com.example.app",
          "am start '-a' 'android.intent.action.VIEW' '-d' 'app://new' '-n' 'com.example/.Main'"}},
        {[&]() -> Awaitable { co_await rig.calls.setLocation(90.0001, 0); },
         "failed: " + std::string(AndroidConditionCalls::locationRangeText),
         {}},
        {[&]() -> Awaitable { co_await rig.calls.setCamera("front"); },
         "unsupported: " + std::string(AndroidConditionCalls::phoneCameraText),
         {}},
        {[&]() { return rig.calls.sendNotification({.app = "bad", .title = "t"}); },
         "notFound: bad isn't an Android package name.",
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device.outcome(c.call), c.outcome);
        EXPECT_EQ(device.take(), c.lines) << c.outcome;
    }
    device.answer(
        "run-as com.example sh -c " +
            AndroidShell::quote("cd 'files' || exit 9; stat -c '%F|%s|%n' .* * 2>/dev/null; exit 0"),
        listing);
    auto files = device.run([&]() { return rig.calls.listFiles("com.example", "files"); });
    EXPECT_EQ(files, (std::vector<ControlFileEntry>{{"files/Download", true, std::nullopt},
                                                    {"files/a.txt", false, 12}}));
    EXPECT_EQ(device.run([&]() { return rig.calls.shortcuts("com.example.app"); }),
              (std::vector<std::string>{"compose", "bare"}));
    device.run([&]() { return rig.calls.setLocation(90, -180); });
    EXPECT_EQ(rig.located, (Lines{"90.0,-180.0"}));
}

TEST(AndroidConditions, AnEndedSessionRefusesEverythingButTheCameraAnswer) {
    ConditionsRig rig;
    rig.work.suspend("The Android stream is reconnecting.");
    EXPECT_EQ(rig.device.outcome([&]() { return rig.calls.setNetwork(ControlNetworkCondition::wifi); }),
              "unavailable: The Android stream is reconnecting.");
    rig.device.run([&]() { return rig.work.close(std::chrono::seconds(1)); });
    EXPECT_EQ(rig.device.outcome([&]() { return rig.calls.resetPermissions("com.example"); }),
              "unavailable: This device's session has ended.");
    EXPECT_EQ(rig.device.outcome([&]() { return rig.calls.setCamera(std::nullopt); }),
              "unsupported: " + std::string(AndroidConditionCalls::phoneCameraText));
    EXPECT_TRUE(rig.device.take().empty());
}

} // namespace
} // namespace obrisk
