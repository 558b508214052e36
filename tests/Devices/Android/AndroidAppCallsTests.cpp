// The controller's app and app-data operations and its utilities against a scripted device: exact
// commands, the launch and start checks by table, quoting of hostile values, the push of a file or
// a folder into private storage through staging files, and the pull's safe form (landing beside the
// local path and renamed over a file or link there, never written through it, never into a folder).

#include "DeviceScript.h"
#include "Devices/Android/Controller/AndroidAppCalls.h"
#include "Devices/Android/Controller/AndroidUtilityCalls.h"
#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Stream/ControllerWork.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>

#include <sys/stat.h>

namespace obrisk {
namespace {

using testing::DeviceScript;
using testing::Lines;
using Awaitable = boost::asio::awaitable<void>;

std::string launchOutcome(std::string_view output) {
    try {
        AndroidAppCalls::checkLaunch(output, "com.example");
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
    return "ok";
}

TEST(AndroidAppCalls, TheLaunchCheck) {
    const std::string good = "Starting: Intent { cmp=com.example/.Main }\nStatus: ok\nLaunchState: "
                             "COLD\nActivity: com.example/.Main\n"
                             "TotalTime: 512\nWaitTime: 530\nComplete\n";
    struct Case {
        std::string output;
        std::string outcome;
    };
    const Case cases[] = {
        {good, "ok"},
        {"Warning: Activity not started, its current task has been brought to the front\n" + good, "ok"},
        {"Warning: Activity not started, intent has been delivered to currently running top-most "
         "instance.\n" +
             good,
         "ok"},
        {"Warning: low memory\n" + good, "failed: Couldn't start com.example: Warning: low memory"},
        {"Status: timeout\nComplete\n", "timedOut: Android did not finish displaying com.example."},
        {"Status: ok\n", "failed: Android did not confirm the initial display of com.example."},
        {"Status: ok\nStatus: ok\nComplete\n",
         "failed: Android did not report one launch result for com.example."},
        {"Complete\n", "failed: Android did not report one launch result for com.example."},
        {"Status: OK\nComplete\n", "failed: Android did not confirm the initial display of com.example."},
        {"Status: ok\nComplete\nComplete\n",
         "failed: Android did not confirm the initial display of com.example."},
        {"  Status: ok \n\t Complete  \n", "ok"},
        {"  Error: Activity class does not exist.\nStatus: ok\nComplete\n",
         "notFound: Couldn't start com.example: Error: Activity class does not exist."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launchOutcome(c.output), c.outcome) << c.output;
    }
    // The plain start check does not trim: an indented Error line passes.
    EXPECT_NO_THROW(AndroidAppCalls::checkStart("  Error: x\n", "u"));
    EXPECT_THROW(AndroidAppCalls::checkStart("ok\r\nError: x", "u"), ControlError);
}

struct AppRig {
    DeviceScript device;
    ControllerWork work{device.clock};
    AndroidAppCalls apps{work, device.shell, *device.helper};
    PrivateFolder folder{"app-calls"};

    std::filesystem::path file(const std::string& name, const std::string& content) const {
        std::ofstream(folder.path() / name, std::ios::binary) << content;
        return folder.path() / name;
    }
};

TEST(AndroidAppCalls, AppCommandsAndRefusals) {
    AppRig rig;
    DeviceScript& device = rig.device;
    std::filesystem::path apk = rig.file("App.APK", "pk");
    device.answer("adb install -r -t " + apk.string(), "Performing Streamed Install\nSuccess\n");
    device.answer("adb uninstall com.gone", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
    device.answer("cmd package resolve-activity --brief -c android.intent.category.LAUNCHER com.example",
                  "priority=0 preferredOrder=0\ncom.example/.Main\n");
    device.answer("cmd package resolve-activity --brief -c android.intent.category.LAUNCHER com.none",
                  "No activity found\n");
    device.answer("am start -W -n 'com.example/.Main' 'it'\\''s'", "Status: ok\nComplete\n");
    device.answer("am start -W -n 'com.example/.Main' ", "Status: ok\nComplete\n");
    device.answer("am start -a android.intent.action.VIEW -d 'example://item/7'",
                  "Starting: Intent\nError: Activity not started, unable to resolve Intent\n");
    struct Case {
        std::function<Awaitable()> call;
        std::string outcome;
        Lines lines;
    };
    const Case cases[] = {
        {[&]() { return rig.apps.install(apk); }, "ok", {"adb install -r -t " + apk.string()}},
        {[&]() { return rig.apps.install(apk.string() + "/"); }, "ok", {"adb install -r -t " + apk.string()}},
        {[&]() { return rig.apps.install(rig.folder.path() / "app.aab"); },
         "unsupported: Android installs .apk files.",
         {}},
        {[&]() { return rig.apps.install(rig.folder.path() / "gone.apk"); },
         "notFound: " + (rig.folder.path() / "gone.apk").string() + " doesn't exist.",
         {}},
        {[&]() { return rig.apps.uninstall("com.gone"); },
         "failed: Failure [DELETE_FAILED_INTERNAL_ERROR]",
         {"adb uninstall com.gone"}},
        {[&]() { return rig.apps.uninstall("com.example; reboot"); },
         "notFound: com.example; reboot isn't an Android package name.",
         {}},
        {[&]() { return rig.apps.launch("com.example", {"it's"}); },
         "ok",
         {"cmd package resolve-activity --brief -c android.intent.category.LAUNCHER com.example",
          "am start -W -n 'com.example/.Main' 'it'\\''s'"}},
        {[&]() { return rig.apps.launch("com.example", {}); },
         "ok",
         {"cmd package resolve-activity --brief -c android.intent.category.LAUNCHER com.example",
          "am start -W -n 'com.example/.Main' "}},
        {[&]() { return rig.apps.launch("com.none", {}); },
         "notFound: com.none has nothing to launch on this device.",
         {"cmd package resolve-activity --brief -c android.intent.category.LAUNCHER com.none"}},
        {[&]() { return rig.apps.terminate("com.example"); }, "ok", {"am force-stop com.example"}},
        {[&]() { return rig.apps.openURL("example://item/7"); },
         "notFound: Couldn't start example://item/7: Error: Activity not started, unable to resolve Intent",
         {"am start -a android.intent.action.VIEW -d 'example://item/7'"}},
        {[&]() { return rig.apps.setPermission("Camera", "com.example", true); },
         "ok",
         {"pm grant com.example android.permission.CAMERA"}},
        {[&]() { return rig.apps.setPermission("android.permission.SEND_SMS", "com.example", false); },
         "ok",
         {"pm revoke com.example android.permission.SEND_SMS"}},
        {[&]() { return rig.apps.setPermission("camera; reboot", "com.example", true); },
         "notFound: camera; reboot isn't a permission name.",
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device.outcome(c.call), c.outcome);
        EXPECT_EQ(device.take(), c.lines) << c.outcome;
    }
}

TEST(AndroidAppCalls, ListsAppsThroughTheHelper) {
    AppRig rig;
    // Big-endian: the count, then per app its id, name and version (each a 16-bit length and the
    // text; empty for none) and its system flag.
    auto text = [](std::string_view value) {
        return std::string{static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xFF)} +
               std::string(value);
    };
    std::string list = std::string("\0\0\0\2", 4) + text("com.example") + text("Example") + text("1.2") +
                       std::string(1, '\0') + text("com.android.settings") + text("") + text("") + "\x01";
    rig.device.bridge.file("reply-35", list);
    auto apps = rig.device.run([&]() { return rig.apps.listApps(); });
    EXPECT_EQ(apps, (std::vector<ControlApp>{{"com.example", "Example", "1.2", false},
                                             {"com.android.settings", std::nullopt, std::nullopt, true}}));
    rig.device.bridge.file("reply-35", "\0\0");
    EXPECT_EQ(rig.device.outcome([&]() -> Awaitable { co_await rig.apps.listApps(); }),
              "failed: The device helper sent an unreadable app list.");
}

TEST(AndroidAppCalls, PushesIntoPrivateStorageThroughAStagingFile) {
    AppRig rig;
    DeviceScript& device = rig.device;
    std::filesystem::path local = rig.file("a.txt", "hello");
    device.run([&]() { return rig.apps.pushFile(local, "com.example", "docs/it's.txt"); });
    Lines lines = device.take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "run-as com.example true");
    ASSERT_TRUE(lines[1].starts_with("adb push " + local.string() + " /data/local/tmp/obrisk-xfer-"));
    std::string staging = lines[1].substr(lines[1].rfind(' ') + 1);
    EXPECT_EQ(staging.size(), std::string("/data/local/tmp/obrisk-xfer-").size() + 8);
    // The write script reaches run-as as one word; the path survives both levels of quoting.
    const std::string path = AndroidShell::quote("docs/it's.txt");
    EXPECT_EQ(lines[2], "cat " + staging + " | run-as com.example sh -c " +
                            AndroidShell::quote("mkdir -p \"$(dirname " + path + ")\" && cat > " + path) +
                            "; status=$?; rm -f " + staging + "; exit $status");

    // A release build: the app's external files folder, straight through the bridge. Without an
    // app the device path must be absolute; a missing or irregular local file is refused first.
    device.fail("run-as com.release true", "not debuggable");
    device.run([&]() { return rig.apps.pushFile(local, "com.release", "docs/a.txt"); });
    EXPECT_EQ(device.take(),
              (Lines{"run-as com.release true",
                     "adb push " + local.string() + " /sdcard/Android/data/com.release/files/docs/a.txt"}));
    EXPECT_EQ(device.outcome([&]() { return rig.apps.pushFile(local, std::nullopt, "sdcard/x"); }),
              "failed: A device path has to be absolute.");
    EXPECT_EQ(device.outcome(
                  [&]() { return rig.apps.pushFile(rig.folder.path() / "none", std::nullopt, "sdcard/x"); }),
              "notFound: " + (rig.folder.path() / "none").string() + " doesn't exist.");
    std::filesystem::path pipe = rig.folder.path() / "pipe";
    ::mkfifo(pipe.c_str(), 0600);
    EXPECT_EQ(device.outcome([&]() { return rig.apps.pushFile(pipe, std::nullopt, "/sdcard/x"); }),
              "failed: " + pipe.string() + " is neither a file nor a folder, so it can't be pushed.");
    EXPECT_TRUE(device.take().empty());
    // A folder goes to the bridge whole; a link given for what is pushed is followed.
    std::filesystem::create_symlink(local, rig.folder.path() / "linked.txt");
    device.run([&]() { return rig.apps.pushFile(rig.folder.path(), std::nullopt, "/sdcard/x"); });
    device.run(
        [&]() { return rig.apps.pushFile(rig.folder.path() / "linked.txt", std::nullopt, "/sdcard/y"); });
    EXPECT_EQ(device.take(),
              (Lines{"adb push " + rig.folder.path().string() + " /sdcard/x",
                     "adb push " + (rig.folder.path() / "linked.txt").string() + " /sdcard/y"}));

    // A failed write removes the staging file once more and reports the write's error.
    device.bridge.reply("cat /data/local/tmp/obrisk-xfer-",
                        {.status = 1, .err = "disk full", .prefix = true});
    EXPECT_EQ(device.outcome([&]() { return rig.apps.pushFile(local, "com.example", "a"); }),
              "failed: disk full");
    lines = device.take();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "rm -f " + lines[1].substr(lines[1].rfind(' ') + 1));
}

// A folder goes into private storage as the app would make it: its folders first, then one file
// at a time through a staging file of its own; a link to a folder inside is not entered.
TEST(AndroidAppCalls, AFolderGoesIntoPrivateStorageFileByFile) {
    AppRig rig;
    DeviceScript& device = rig.device;
    const std::filesystem::path local = rig.folder.path() / "Notes";
    std::filesystem::create_directories(local / "empty");
    std::filesystem::create_directories(local / "deep");
    std::ofstream(local / "a.txt") << "a";
    std::ofstream(local / "deep/it's.txt") << "b";
    std::filesystem::create_directory_symlink(local / "deep", local / "loop");
    device.run([&]() { return rig.apps.pushFile(local, "com.example", "docs/"); });
    Lines lines = device.take();
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
              (Lines{"run-as com.example true", "run-as com.example mkdir -p 'docs/'",
                     "run-as com.example mkdir -p 'docs/deep'", "run-as com.example mkdir -p 'docs/empty'"}));
    const std::pair<std::string, std::string> files[] = {{"a.txt", "docs/a.txt"},
                                                         {"deep/it's.txt", "docs/deep/it's.txt"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& pushed = lines[4 + 2 * i];
        ASSERT_TRUE(pushed.starts_with("adb push " + (local / files[i].first).string() +
                                       " /data/local/tmp/obrisk-xfer-"))
            << pushed;
        const std::string staging = pushed.substr(pushed.rfind(' ') + 1);
        EXPECT_EQ(lines[5 + 2 * i], "cat " + staging + " | run-as com.example sh -c " +
                                        AndroidShell::quote(AndroidAppCalls::writeScript(files[i].second)) +
                                        "; status=$?; rm -f " + staging + "; exit $status");
    }
    EXPECT_NE(lines[4].substr(lines[4].rfind(' ')), lines[6].substr(lines[6].rfind(' ')))
        << "each file has its own staging file";
}

// A stop asked for while a call waits on the bridge ends the bridge and the call with Cancelled, on
// no clock; a push into an app's storage still removes its staging file.
TEST(AndroidAppCalls, AStopEndsTheBridgeACallWaitsOn) {
    struct Case {
        const char* name;
        std::string line; // the start of the command that never ends
        std::function<Awaitable(AppRig&, std::stop_token)> call;
    };
    const Case cases[] = {
        {"install", "adb install",
         [](AppRig& rig, std::stop_token stop) {
             return rig.apps.install(rig.file("App.apk", "pk"), std::move(stop));
         }},
        {"stop an app", "am force-stop",
         [](AppRig& rig, std::stop_token stop) {
             return rig.apps.terminate("com.example", std::move(stop));
         }},
        {"pull", "adb pull",
         [](AppRig& rig, std::stop_token stop) {
             return rig.apps.pullFile(std::nullopt, "/sdcard/a.png", rig.folder.path() / "a.png",
                                      std::move(stop));
         }},
        {"push into private storage", "adb push",
         [](AppRig& rig, std::stop_token stop) {
             return rig.apps.pushFile(rig.file("a.txt", "hello"), "com.example", "a.txt", std::move(stop));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppRig rig;
        const std::filesystem::path waiting = rig.folder.path() / "waiting";
        rig.device.bridge.reply(c.line,
                                {.prefix = true, .run = "touch '" + waiting.string() + "'; exec sleep 300"});
        std::stop_source leaving;
        auto pending =
            boost::asio::co_spawn(rig.device.io, c.call(rig, leaving.get_token()), boost::asio::use_future);
        ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(waiting); }))
            << "the bridge never ran";
        leaving.request_stop();
        EXPECT_THROW(testing::settled(std::move(pending), "the given-up call"), Cancelled);
        if (std::string_view(c.name) == "push into private storage") {
            Lines lines = rig.device.take();
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[2], "rm -f " + lines[1].substr(lines[1].rfind(' ') + 1))
                << "the staging file goes";
        }
    }
}

TEST(AndroidAppCalls, APullReplacesAFileOrLinkWholeButNeverAFolder) {
    AppRig rig;
    DeviceScript& device = rig.device;
    const std::string bytes = std::string("line one\n\0\xff", 11) + std::string(200, 'z');
    const std::string text =
        text::base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string wrapped;
    for (std::size_t i = 0; i < text.size(); i += 76) {
        wrapped += text.substr(i, 76) + "\n";
    }
    device.answer("run-as com.example base64 'files/a.bin'", wrapped);
    device.bridge.reply("adb pull /sdcard/Download/b.txt ",
                        {.prefix = true, .run = "printf pulled > \"${1##* }\"\n"});
    auto contents = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::filesystem::path local = rig.folder.path() / "a.bin";
    device.run([&]() { return rig.apps.pullFile("com.example", "files/a.bin", local); });
    EXPECT_EQ(device.take(), (Lines{"run-as com.example true", "run-as com.example test -f 'files/a.bin'",
                                    "run-as com.example base64 'files/a.bin'"}));
    EXPECT_EQ(contents(local), bytes);

    // A file there is replaced, and a link there is replaced itself (dangling or not): what a link
    // points at is never written, nor made.
    std::filesystem::path target = rig.file("target", "keep");
    std::filesystem::create_symlink(rig.folder.path() / "nowhere", rig.folder.path() / "dangling");
    std::filesystem::create_symlink(target, rig.folder.path() / "link");
    std::filesystem::create_symlink(target, rig.folder.path() / "link2");
    for (const char* name : {"dangling", "link"}) {
        std::filesystem::path at = rig.folder.path() / name;
        device.run([&]() { return rig.apps.pullFile("com.example", "files/a.bin", at); });
        EXPECT_FALSE(std::filesystem::is_symlink(at)) << name;
        EXPECT_EQ(contents(at), bytes) << name;
    }
    std::ofstream(rig.folder.path() / "b.txt") << "the old one";
    for (const char* name : {"b.txt", "link2"}) {
        device.run([&]() {
            return rig.apps.pullFile(std::nullopt, "/sdcard/Download/b.txt", rig.folder.path() / name);
        });
        EXPECT_EQ(contents(rig.folder.path() / name), "pulled") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(rig.folder.path() / "nowhere"));
    EXPECT_EQ(contents(target), "keep");
    device.take();

    // A folder there is refused before the device is asked, and nothing is written into it.
    std::filesystem::path folder = rig.folder.path() / "Folder";
    std::filesystem::create_directory(folder);
    for (auto pull : {std::function<Awaitable()>(
                          [&]() { return rig.apps.pullFile("com.example", "files/a.bin", folder); }),
                      std::function<Awaitable()>(
                          [&]() { return rig.apps.pullFile(std::nullopt, "/sdcard/a", folder); })}) {
        EXPECT_EQ(device.outcome(pull), "failed: " + folder.string() + " is a folder. Choose a new path.");
    }
    EXPECT_TRUE(device.take().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // A private file that is not there fails at the existence test and writes nothing.
    device.fail("run-as com.example test -f 'missing'", "");
    EXPECT_EQ(device.outcome(
                  [&]() { return rig.apps.pullFile("com.example", "missing", rig.folder.path() / "m"); }),
              "failed: ");
    EXPECT_FALSE(std::filesystem::exists(rig.folder.path() / "m"));

    // A pull that brings nothing leaves nothing, and what was there stays whole.
    EXPECT_EQ(device.outcome(
                  [&]() { return rig.apps.pullFile(std::nullopt, "/sdcard/none", rig.folder.path() / "n"); }),
              "failed: The device sent nothing for " + (rig.folder.path() / "n").string() + ".");
    EXPECT_EQ(device
                  .outcome([&]() {
                      return rig.apps.pullFile(std::nullopt, "/sdcard/none", rig.folder.path() / "b.txt");
                  })
                  .substr(0, 7),
              "failed:");
    EXPECT_EQ(contents(rig.folder.path() / "b.txt"), "pulled");
    // Every pull lands in a private folder beside the destination and is moved into place; none
    // is left behind.
    for (auto& entry : std::filesystem::directory_iterator(rig.folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".obrisk-pull-")) << entry.path();
    }
}

TEST(AndroidUtilityCalls, UtilitiesAndNamedKeys) {
    DeviceScript device;
    ControllerWork work{device.clock};
    std::vector<std::string> pressed;
    auto box = std::make_shared<AndroidUtilityCalls::RestartBox>();
    AndroidUtilityCalls utilities{
        work,
        device.shell,
        {.press = [&](ControlKey key, std::stop_token) -> Awaitable {
             pressed.emplace_back(rawValue(key));
             co_return;
         },
         .restoreLocation = []() -> boost::asio::awaitable<std::optional<std::string>> {
             co_return std::string("This device's test location couldn't be removed.");
         },
         .restartMirror = box}};
    device.answer("am start -a android.settings.PRIVACY_SETTINGS", "Error: no privacy here\n");
    EXPECT_EQ(AndroidUtilityCalls::supportedUtilities().size(), 6u);
    struct Case {
        std::string name;
        JSONObject arguments;
        std::string outcome;
        Lines lines;
    };
    const Case cases[] = {
        {"device_shake", {}, "unsupported: Android does not implement device_shake.", {}},
        {"device_open_settings", {{"page", "wifi"}}, "ok", {"am start -a android.settings.WIFI_SETTINGS"}},
        {"device_open_settings", {{"page", "Wifi"}}, "ok", {"am start -a android.settings.SETTINGS"}},
        {"device_open_settings", {}, "ok", {"am start -a android.settings.SETTINGS"}},
        {"device_open_settings",
         {{"page", "wifi"}, {"app", "com.example"}},
         "ok",
         {"am start -a android.settings.APPLICATION_DETAILS_SETTINGS -d package:com.example"}},
        {"device_open_settings",
         {{"app", "x;reboot"}},
         "notFound: x;reboot isn't an Android package name.",
         {}},
        {"device_open_settings",
         {{"page", "privacy"}},
         "notFound: Couldn't start settings: Error: no privacy here",
         {"am start -a android.settings.PRIVACY_SETTINGS"}},
        {"device_system_gesture",
         {{"gesture", "spotlight"}},
         "unsupported: Android has no Spotlight system gesture.",
         {}},
        {"device_system_gesture", {}, "unsupported: Android has no Spotlight system gesture.", {}},
        {"device_system_gesture",
         {{"gesture", "notification_center"}},
         "ok",
         {"cmd statusbar expand-notifications"}},
        {"device_system_gesture", {{"gesture", "control_center"}}, "ok", {"cmd statusbar expand-settings"}},
        {"device_system_gesture", {{"gesture", "go_home"}}, "ok", {}},
        {"device_location_clear", {}, "failed: This device's test location couldn't be removed.", {}},
        {"device_reconnect", {}, "unavailable: The stream isn't live.", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device.outcome([&]() -> Awaitable { co_await utilities.utility(c.name, c.arguments); }),
                  c.outcome)
            << c.name;
        EXPECT_EQ(device.take(), c.lines) << c.name;
    }
    EXPECT_EQ(pressed, (std::vector<std::string>{"home"}));

    // The reconnect is not refused while the work is suspended.
    work.suspend("The Android stream is reconnecting.");
    box->set([]() -> boost::asio::awaitable<std::optional<std::string>> { co_return std::nullopt; });
    JSONValue reply = device.run([&]() { return utilities.utility("device_reconnect", {}); });
    EXPECT_EQ(reply, JSONValue(JSONObject{{"completed", true}, {"reconnected", true}}));
    box->set(
        []() -> boost::asio::awaitable<std::optional<std::string>> { co_return std::string("no route"); });
    EXPECT_EQ(device.outcome([&]() -> Awaitable { co_await utilities.utility("device_reconnect", {}); }),
              "failed: Reconnect failed: no route");
    work.resume();

    struct Key {
        std::string name;
        std::vector<ControlModifier> modifiers;
        std::string outcome;
    };
    const Key keys[] = {
        {"mute", {}, "ok"},
        {"volumeUp", {}, "ok"},
        {"home", {ControlModifier::shift}, "unsupported: Android modified key presses are not implemented."},
        {"siri", {}, "unsupported: Android does not have a Siri key."},
    };
    for (const Key& key : keys) {
        EXPECT_EQ(device.outcome([&]() { return utilities.pressNamed(key.name, key.modifiers); }),
                  key.outcome);
    }
    EXPECT_EQ(device.take(), (Lines{"input keyevent 164"}));
    EXPECT_EQ(pressed, (std::vector<std::string>{"home", "volumeUp"}));
}

} // namespace
} // namespace obrisk
