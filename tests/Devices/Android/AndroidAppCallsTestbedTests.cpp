// The Android controller's app operations against the testbed Android device through the real
// debug bridge: a package installed, launched through its launcher activity, stopped, granted a
// permission and removed; links opened; files pushed and pulled where the bridge may write, into an
// app that cannot be entered (its external files folder) and into a debuggable app's private folder
// through run-as, with what the device holds read back from it and the lines it ran checked; the
// utilities' settings pages, bars and named keys as the device runs them.

#include "AdbdBridge.h"
#include "ApkManifest.h"
#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Devices/Android/Controller/AndroidAppCalls.h"
#include "Devices/Android/Controller/AndroidUtilityCalls.h"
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
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct AppRig {
    AdbdHarness device{"TBAPP" + std::to_string(::getpid())};
    PrivateFolder scratch{"app-calls"};
    Tools tools{ToolPaths({{"OBRISK_ADB", bridgeScript(device, scratch.path()).string()}}, scratch.path())};
    AdbRoutes routes;
    AndroidShell shell{device.token(), tools, routes};
    BridgeLoop loop;
    VirtualClock clock;
    ControllerWork work{clock};
    std::shared_ptr<AndroidHelper> helper = std::make_shared<AndroidHelper>(
        loop.io.get_executor(),
        AndroidHelper::Options{.serial = device.token(),
                               .tools = &tools,
                               .helperFile = AdbdHarness::programFolder() / "obrisk-agent-host.jar",
                               .routes = &routes,
                               .clock = &clock});
    AndroidAppCalls apps{work, shell, *helper};

    template <class Task>
    auto run(Task task) {
        return loop.run(std::move(task));
    }
    template <class Task>
    std::string outcome(Task task) {
        return loop.outcome(std::move(task));
    }
    int status(const std::string& line) { return device.adb({"-s", device.token(), "shell", line}).status; }
    std::string read(const std::string& line) {
        return device.adb({"-s", device.token(), "shell", line}).out;
    }
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories((scratch.path() / name).parent_path());
        std::ofstream(scratch.path() / name, std::ios::binary) << bytes;
        return scratch.path() / name;
    }
    void install(const std::string& package, bool debuggable) {
        ASSERT_EQ(installPackage(device, {package, "1", "1.0", "", debuggable}).status, 0);
    }
    ~AppRig() { run(helper->stop()); }
};

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

TEST(AndroidAppCallsTestbed, APackageIsInstalledLaunchedStoppedAndRemoved) {
    AppRig rig;
    const std::string package = "local.example.demo";
    auto apk = rig.file("Demo.apk", makeApk({package, "7", "1.2", "Demo App"}));
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.install(apk); }), "ok");
    EXPECT_NE(rig.read("pm list packages -3").find("package:" + package), std::string::npos);
    // The helper lists it among the phone's own apps.
    auto apps = rig.run(rig.apps.listApps());
    auto listed = [&](const std::string& id) {
        auto found =
            std::find_if(apps.begin(), apps.end(), [&](const ControlApp& app) { return app.id == id; });
        return found == apps.end() ? ControlApp{} : *found;
    };
    EXPECT_EQ(listed(package), (ControlApp{package, "Demo App", "1.2", false}));
    EXPECT_EQ(listed("local.obrisk.testbed.notes").name, "Notes");
    EXPECT_TRUE(listed("local.obrisk.testbed.notes").isSystem);
    rig.device.takeLines();

    struct Case {
        std::function<boost::asio::awaitable<void>()> call;
        std::string outcome;
        Lines lines;
    };
    const std::string launcher = "cmd package resolve-activity --brief -c android.intent.category.LAUNCHER ";
    const Case cases[] = {
        {[&]() {
             return rig.apps.launch(package, {"--ez", "demo", "it's"});
         },
         "ok",
         {launcher + package, "am start -W -n '" + package + "/.MainActivity' '--ez' 'demo' 'it'\\''s'"}},
        {[&]() { return rig.apps.setPermission("Camera", package, true); },
         "ok",
         {"pm grant " + package + " android.permission.CAMERA"}},
        {[&]() { return rig.apps.setPermission("android.permission.SEND_SMS", package, true); },
         "ok",
         {"pm grant " + package + " android.permission.SEND_SMS"}},
        {[&]() { return rig.apps.setPermission("android.permission.SEND_SMS", package, false); },
         "ok",
         {"pm revoke " + package + " android.permission.SEND_SMS"}},
        {[&]() { return rig.apps.setPermission("sms", package, false); },
         "failed: Exception occurred while executing 'revoke':\njava.lang.IllegalArgumentException: Unknown "
         "permission: sms",
         {"pm revoke " + package + " sms"}},
        {[&]() { return rig.apps.setPermission("camera; reboot", package, true); },
         "notFound: camera; reboot isn't a permission name.",
         {}},
        {[&]() { return rig.apps.setPermission("Camera", "com.absent", true); },
         "failed: Exception occurred while executing 'grant':\njava.lang.IllegalArgumentException: Unknown "
         "package: "
         "com.absent",
         {"pm grant com.absent android.permission.CAMERA"}},
        {[&]() { return rig.apps.terminate(package); }, "ok", {"am force-stop " + package}},
        {[&]() { return rig.apps.terminate(package); }, "ok", {"am force-stop " + package}},
        {[&]() { return rig.apps.launch("com.absent", {}); },
         "notFound: com.absent has nothing to launch on this device.",
         {launcher + "com.absent"}},
        {[&]() { return rig.apps.openURL("https://example.org/page?a=1&b='x'"); },
         "ok",
         {"am start -a android.intent.action.VIEW -d 'https://example.org/page?a=1&b='\\''x'\\'''"}},
        {[&]() { return rig.apps.openURL("nowhere://page"); },
         "failed: Error: Activity not started, unable to resolve Intent { dat=nowhere://page }\nStarting: "
         "Intent { "
         "dat=nowhere://page }",
         {"am start -a android.intent.action.VIEW -d 'nowhere://page'"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.outcome(c.call), c.outcome);
        EXPECT_EQ(rig.device.takeLines(), c.lines) << c.outcome;
    }
    EXPECT_NE(rig.status("pidof " + package), 0);
    EXPECT_EQ(
        rig.read("dumpsys package " + package + " | grep granted"),
        "      android.permission.CAMERA: granted=true\n      android.permission.SEND_SMS: granted=false\n");

    EXPECT_EQ(rig.outcome([&]() { return rig.apps.uninstall(package); }), "ok");
    EXPECT_EQ(rig.read("pm list packages -3").find("package:" + package), std::string::npos);
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.uninstall(package); }),
              "failed: Failure [DELETE_FAILED_INTERNAL_ERROR]");
}

TEST(AndroidAppCallsTestbed, FilesGoInAndOutWhereTheBridgeMayWriteAndIntoAnAppsExternalFiles) {
    AppRig rig;
    auto local = rig.file("note.txt", "a note\nwith two lines\n");
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.pushFile(local, std::nullopt, "/data/local/tmp/note.txt"); }),
        "ok");
    EXPECT_EQ(rig.read("cat /data/local/tmp/note.txt"), "a note\nwith two lines\n");
    auto back = rig.scratch.path() / "back.txt";
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.pullFile(std::nullopt, "/data/local/tmp/note.txt", back); }),
        "ok");
    EXPECT_EQ(contents(back), "a note\nwith two lines\n");
    // A file at the local path is replaced whole.
    EXPECT_EQ(rig.outcome([&]() {
        return rig.apps.pushFile(rig.file("new.txt", "new"), std::nullopt, "/data/local/tmp/note.txt");
    }),
              "ok");
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.pullFile(std::nullopt, "/data/local/tmp/note.txt", back); }),
        "ok");
    EXPECT_EQ(contents(back), "new");
    // A folder goes with its contents, and comes back the same way.
    rig.file("tree/one.txt", "one");
    rig.file("tree/sub/two.txt", "two");
    EXPECT_EQ(rig.outcome([&]() {
        return rig.apps.pushFile(rig.scratch.path() / "tree", std::nullopt, "/data/local/tmp/tree");
    }),
              "ok");
    EXPECT_EQ(rig.read("cat /data/local/tmp/tree/sub/two.txt"), "two");
    EXPECT_EQ(rig.outcome([&]() {
        return rig.apps.pullFile(std::nullopt, "/data/local/tmp/tree", rig.scratch.path() / "tree-back");
    }),
              "ok");
    EXPECT_EQ(contents(rig.scratch.path() / "tree-back/one.txt"), "one");
    EXPECT_EQ(contents(rig.scratch.path() / "tree-back/sub/two.txt"), "two");
    EXPECT_EQ(rig.outcome([&]() {
                     return rig.apps.pullFile(std::nullopt, "/data/local/tmp/gone.txt",
                                              rig.scratch.path() / "gone.txt");
                 })
                  .substr(0, 7),
              "failed:");
    EXPECT_FALSE(std::filesystem::exists(rig.scratch.path() / "gone.txt"));

    // The notes app cannot be entered (a release build): its external files folder takes the file.
    EXPECT_FALSE(rig.run(rig.apps.canEnter("local.obrisk.testbed.notes")));
    EXPECT_EQ(
        rig.outcome([&]() { return rig.apps.pushFile(local, "local.obrisk.testbed.notes", "docs/n.txt"); }),
        "ok");
    EXPECT_EQ(rig.read("cat /sdcard/Android/data/local.obrisk.testbed.notes/files/docs/n.txt"),
              "a note\nwith two lines\n");
}

TEST(AndroidAppCallsTestbed, ADebuggableAppsPrivateFilesGoInAndOutThroughRunAs) {
    AppRig rig;
    const std::string app = "local.example.files";
    rig.install(app, /*debuggable=*/true);
    // Bytes of every value, long enough that the device's base64 breaks its lines.
    std::string bytes(3000, '\0');
    std::mt19937 random(40);
    for (auto& byte : bytes) {
        byte = static_cast<char>(random());
    }
    auto local = rig.file("blob.bin", bytes);
    rig.device.takeLines();

    // In through a staging file the shell reads and the app writes; the quote survives both shells.
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.pushFile(local, app, "docs/it's.bin"); }), "ok");
    Lines lines = rig.device.takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "run-as " + app + " true");
    std::smatch staged;
    ASSERT_TRUE(
        std::regex_search(lines[1], staged, std::regex("^cat (/data/local/tmp/obrisk-xfer-[0-9A-F]{8}) ")))
        << lines[1];
    const std::string staging = staged[1];
    EXPECT_EQ(lines[1], "cat " + staging + " | run-as " + app + " sh -c " +
                            AndroidShell::quote(AndroidAppCalls::writeScript("docs/it's.bin")) +
                            "; status=$?; rm -f " + staging + "; exit $status");
    EXPECT_EQ(rig.read("run-as " + app + " stat -c %s \"docs/it's.bin\""), "3000\n");
    EXPECT_EQ(rig.status("run-as " + app + " test -f \"docs/it's.bin\""), 0);
    EXPECT_EQ(rig.read("ls /data/local/tmp"), "");
    // The shell itself cannot reach the app's folder.
    EXPECT_NE(rig.status("cat \"/data/user/0/" + app + "/docs/it's.bin\""), 0);

    // Out through base64, whose broken lines decode to the same bytes.
    auto back = rig.scratch.path() / "back.bin";
    rig.device.takeLines();
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.pullFile(app, "docs/it's.bin", back); }), "ok");
    EXPECT_EQ(contents(back), bytes);
    EXPECT_EQ(rig.device.takeLines(),
              (Lines{"run-as " + app + " true", "run-as " + app + " test -f 'docs/it'\\''s.bin'",
                     "run-as " + app + " base64 'docs/it'\\''s.bin'"}));

    // A file at the local path is replaced whole, and a link there is replaced itself: what it
    // points at is never written.
    const std::string kept = "kept";
    auto target = rig.file("target.txt", kept);
    auto link = rig.scratch.path() / "link.bin";
    std::filesystem::create_symlink(target, link);
    rig.file("back.bin", "older");
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.pullFile(app, "docs/it's.bin", back); }), "ok");
    EXPECT_EQ(contents(back), bytes);
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.pullFile(app, "docs/it's.bin", link); }), "ok");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents(link), bytes);
    EXPECT_EQ(contents(target), kept);
    // A folder there is refused before the device is asked.
    rig.device.takeLines();
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.pullFile(app, "docs/it's.bin", rig.scratch.path()); }),
              "failed: " + rig.scratch.path().string() + " is a folder. Choose a new path.");
    EXPECT_TRUE(rig.device.takeLines().empty());

    // A file that is not there stops at the existence test and writes nothing here; a folder is no file.
    auto missing = rig.scratch.path() / "missing.bin";
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.pullFile(app, "docs/none.bin", missing); }).substr(0, 7),
              "failed:");
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.pullFile(app, "docs", missing); }).substr(0, 7), "failed:");
    EXPECT_FALSE(std::filesystem::exists(missing));
    // A folder goes in with its contents, an empty folder too, and the app can read every file.
    rig.file("box/one.txt", "one");
    rig.file("box/in it's/two.txt", "two");
    std::filesystem::create_directories(rig.scratch.path() / "box/empty");
    EXPECT_EQ(rig.outcome([&]() { return rig.apps.pushFile(rig.scratch.path() / "box", app, "docs/box"); }),
              "ok");
    EXPECT_EQ(rig.read("run-as " + app + " cat \"docs/box/in it's/two.txt\""), "two");
    EXPECT_EQ(rig.read("run-as " + app + " cat docs/box/one.txt"), "one");
    EXPECT_EQ(rig.status("run-as " + app + " ls docs/box/empty"), 0);
    EXPECT_EQ(rig.read("ls /data/local/tmp"), "");

    // A write the app cannot make fails with the device's words, and the staging file goes.
    rig.device.takeLines();
    EXPECT_NE(rig.outcome([&]() { return rig.apps.pushFile(local, app, "docs"); }).find("can't create docs"),
              std::string::npos);
    lines = rig.device.takeLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("rm -f /data/local/tmp/obrisk-xfer-")) << lines[2];
    EXPECT_EQ(rig.read("ls /data/local/tmp"), "");
}

TEST(AndroidAppCallsTestbed, UtilitiesOpenSettingsPagesPullTheBarsAndPressKeys) {
    AppRig rig;
    std::vector<std::string> pressed;
    AndroidUtilityCalls utilities{
        rig.work, rig.shell, {.press = [&](ControlKey key, std::stop_token) -> boost::asio::awaitable<void> {
            pressed.emplace_back(rawValue(key));
            co_return;
        }}};
    const std::string settings = "  mCurrentFocus=Window{1 u0 com.android.settings/.MainActivity}\n";
    const std::string shade = "  mCurrentFocus=Window{1 u0 NotificationShade}\n";
    struct Case {
        std::string name;
        JSONObject arguments;
        Lines lines;
        std::string focus; // the window in front afterwards, when it matters
    };
    const Case cases[] = {
        {"device_open_settings",
         {{"page", "wifi"}},
         {"am start -a android.settings.WIFI_SETTINGS"},
         settings},
        {"device_open_settings", {{"page", "Wifi"}}, {"am start -a android.settings.SETTINGS"}, settings},
        {"device_open_settings",
         {{"page", "accessibility"}},
         {"am start -a android.settings.ACCESSIBILITY_SETTINGS"},
         settings},
        {"device_open_settings",
         {{"page", "wifi"}, {"app", "local.obrisk.testbed.notes"}},
         {"am start -a android.settings.APPLICATION_DETAILS_SETTINGS -d package:local.obrisk.testbed.notes"},
         settings},
        {"device_system_gesture",
         {{"gesture", "notification_center"}},
         {"cmd statusbar expand-notifications"},
         shade},
        {"device_system_gesture", {{"gesture", "control_center"}}, {"cmd statusbar expand-settings"}, shade},
        {"device_system_gesture", {{"gesture", "go_home"}}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rig.status("input keyevent KEYCODE_HOME"), 0);
        rig.device.takeLines();
        EXPECT_EQ(rig.run([&]() { return utilities.utility(c.name, c.arguments); }),
                  JSONValue(JSONObject{{"completed", true}}));
        EXPECT_EQ(rig.device.takeLines(), c.lines);
        if (!c.focus.empty()) {
            EXPECT_EQ(rig.read("dumpsys window | grep mCurrentFocus"), c.focus);
        }
    }
    EXPECT_EQ(pressed, (std::vector<std::string>{"home"}));
    rig.device.takeLines();
    rig.run([&]() { return utilities.pressNamed("mute", {}); });
    EXPECT_EQ(rig.device.takeLines(), (Lines{"input keyevent 164"}));
}

} // namespace
} // namespace obrisk::testbed
