// The Android controller's device conditions against the testbed Android device through the real
// debug bridge: the command lines the companions send are run by the device's shell and services,
// and what each changes, and what its restore puts back, is read from the device itself.

#include "AdbdBridge.h"
#include "App/Android/AndroidDeviceSettings.h"
#include "App/Android/AndroidEnvironment.h"
#include "App/Android/AndroidHelper.h"
#include "App/Android/AndroidLogs.h"
#include "App/Android/AndroidNetwork.h"
#include "App/Android/AndroidShell.h"
#include "App/Model/Tools.h"
#include "BoundedWait.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Runtime/Paths.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <unistd.h>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;

// Changes a device's conditions through the classes under test and reads the effect back with
// plain shell commands, so a class's own view of its success is never the only evidence. The tests
// of conditions share one course: start from a known or unset value, set, read, restore, then read
// again to find the starting value. The remaining tests read the package list and the log, where
// the concern is telling one app's lines from the others'. Coroutines run on the loop's thread
// while the test thread waits, and reads go through adb calls of their own.
struct ConditionsRig {
    AdbdHarness device{"TBCND" + std::to_string(::getpid())};
    PrivateFolder scratch{"conditions"};
    Tools tools{ToolPaths({{"OBRISK_ADB", bridgeScript(device, scratch.path()).string()}}, scratch.path())};
    AdbRoutes routes;
    AndroidShell shell{device.token(), tools, routes};
    BridgeLoop loop;

    // Waiting here also keeps arguments alive: a temporary such as the ControlStatusBar given to
    // set lasts until the end of the full expression, and so until the coroutine has finished.
    template <class Task>
    auto run(Task task) {
        return obrisk::testing::settled(
            boost::asio::co_spawn(loop.io, std::move(task), boost::asio::use_future), "the device's answer",
            120s);
    }
    // One line of the device's shell, its output without the last line end; "" when it failed.
    std::string read(const std::string& line) {
        // A failed command and one that prints nothing both give "", so the setup lines end in
        // "echo ok" to have an answer to compare.
        auto ran = device.adb({"-s", device.token(), "shell", line});
        std::string out = ran.status == 0 ? ran.out : std::string();
        // Takes off all trailing line ends, so "1\r\n" becomes "1". Line ends inside the output
        // stay, as in the two-line answer of wm density.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        return out;
    }
    // The settings command prints the word "null" for a key that is not set, so an unset key reads
    // as "null" and not as "".
    std::string setting(const std::string& space, const std::string& key) {
        return read("settings get " + space + " " + key);
    }
};

TEST(AndroidConditionsTestbed, NetworkConditionsChangeTheRadiosAndGoBack) {
    ConditionsRig rig;
    // Both radios start switched on, which gives restore values that differ from what the later
    // conditions leave behind.
    ASSERT_EQ(rig.read("settings put global wifi_on 1; settings put global mobile_data 1; echo ok"), "ok");
    AndroidNetwork network(rig.shell, /*isEmulator=*/false);
    rig.run(network.set(ControlNetworkCondition::offline));
    EXPECT_EQ(rig.setting("global", "airplane_mode_on"), "1");
    // Asks the connectivity service as well, since the stored setting alone would not show that
    // airplane mode took effect.
    EXPECT_EQ(rig.read("cmd connectivity airplane-mode"), "enabled");
    // Coming from offline, this has to lift airplane mode as well as choose the radio.
    rig.run(network.set(ControlNetworkCondition::wifi));
    EXPECT_EQ(rig.setting("global", "airplane_mode_on"), "0");
    EXPECT_EQ(rig.setting("global", "wifi_on"), "1");
    EXPECT_EQ(rig.setting("global", "mobile_data"), "0");
    rig.run(network.set(ControlNetworkCondition::lte));
    EXPECT_EQ(rig.setting("global", "wifi_on"), "0");
    EXPECT_EQ(rig.setting("global", "mobile_data"), "1");

    // One restore undoes three changes and must return to the state before the first. Going back a
    // single step would give the wifi state, with mobile_data at 0 instead of 1.
    EXPECT_EQ(rig.run(network.restore()), std::nullopt);
    EXPECT_EQ(rig.setting("global", "airplane_mode_on"), "0");
    EXPECT_EQ(rig.setting("global", "wifi_on"), "1");
    EXPECT_EQ(rig.setting("global", "mobile_data"), "1");
}

TEST(AndroidConditionsTestbed, TheStatusBarShowsItsDemoAndLeavesIt) {
    ConditionsRig rig;
    // Starting from 0 makes the switch to 1 visible and gives restore a stored value to put back.
    ASSERT_EQ(rig.read("settings put global sysui_demo_allowed 0; echo ok"), "ok");
    AndroidStatusBar bar(rig.shell);
    // The time loses its colon on the way to the device: "09:41" is shown as hhmm=0941.
    rig.run(bar.set(ControlStatusBar{.time = "09:41", .batteryPercent = 100, .charging = true}));
    EXPECT_EQ(rig.setting("global", "sysui_demo_allowed"), "1");
    const std::string shown = rig.read("dumpsys statusbar");
    EXPECT_NE(shown.find("mDemoMode=true"), std::string::npos) << shown;
    EXPECT_NE(shown.find("clock.hhmm=0941"), std::string::npos) << shown;
    EXPECT_NE(shown.find("battery.level=100"), std::string::npos) << shown;
    EXPECT_NE(shown.find("battery.plugged=true"), std::string::npos) << shown;

    EXPECT_EQ(rig.run(bar.restore()), std::nullopt);
    // Compares the whole output, so no clock or battery line of the demo may remain.
    EXPECT_EQ(rig.read("dumpsys statusbar"), "  mDemoMode=false");
    EXPECT_EQ(rig.setting("global", "sysui_demo_allowed"), "0");
}

TEST(AndroidConditionsTestbed, TheTestLocationProviderIsSetUpMovedAndRemoved) {
    ConditionsRig rig;
    // The device refuses a test provider until the shell may mock locations.
    EXPECT_EQ(rig.read("cmd location providers add-test-provider gps"), "");
    TestProviderLocation location(rig.shell);
    rig.run(location.set(52.52, 13.405));
    // The second call finds the provider already set up and must move it. The negative longitude
    // checks that the minus sign reaches the device intact.
    rig.run(location.set(48.1, -11.5));
    EXPECT_NE(rig.read("dumpsys location").find("gps: enabled=true location=48.1,-11.5"), std::string::npos)
        << rig.read("dumpsys location");
    EXPECT_EQ(rig.read("appops get com.android.shell android:mock_location"), "MOCK_LOCATION: allow");

    // Restore has to undo both parts of the setup: the provider itself and the permission to mock
    // locations that the shell was given.
    EXPECT_EQ(rig.run(location.restore()), std::nullopt);
    EXPECT_EQ(rig.read("dumpsys location").find("gps:"), std::string::npos);
    EXPECT_EQ(rig.read("appops get com.android.shell android:mock_location"), "No operations.");
}

TEST(AndroidConditionsTestbed, EnvironmentAndAppearanceChangeTheDeviceAndGoBack) {
    ConditionsRig rig;
    ASSERT_EQ(rig.read("setprop persist.sys.timezone Europe/Berlin; echo ok"), "ok");
    // The environment takes the helper by reference, so the helper is declared first and outlives
    // it.
    auto helper = std::make_shared<AndroidHelper>(
        rig.loop.io.get_executor(),
        AndroidHelper::Options{.serial = rig.device.token(), .tools = &rig.tools, .routes = &rig.routes});
    AndroidEnvironment environment(rig.shell, *helper);
    rig.run(environment.set({.fontScale = 1.25, .displayDensity = 300, .timeZone = "Asia/Tokyo"}));
    EXPECT_EQ(rig.setting("system", "font_scale"), "1.25");
    EXPECT_EQ(rig.read("wm density"), "Physical density: 480\nOverride density: 300");
    EXPECT_EQ(rig.read("getprop persist.sys.timezone"), "Asia/Tokyo");
    // Setting a zone also turns automatic zone detection off, which could otherwise replace the
    // chosen zone.
    EXPECT_EQ(rig.setting("global", "auto_time_zone"), "0");
    // A zone the device does not know is its refusal, passed on.
    EXPECT_THROW(rig.run(environment.set({.timeZone = "Mars/Base"})), ControlError);

    AndroidDeviceSettings appearance(rig.shell);
    rig.run(appearance.setAppearance(ControlAppearance::dark));
    EXPECT_EQ(rig.read("cmd uimode night"), "Night mode: yes");

    // A refused zone came in between, yet restore must still return to the values from before the
    // first set: Europe/Berlin, not Asia/Tokyo.
    EXPECT_EQ(rig.run(environment.restore()), std::nullopt);
    EXPECT_EQ(rig.run(appearance.restore()), std::nullopt);
    // The key was unset at the start, so going back means removing it; writing a default such as
    // 1.0 would fail here. The same holds for auto_time_zone below.
    EXPECT_EQ(rig.setting("system", "font_scale"), "null");
    EXPECT_EQ(rig.read("wm density"), "Physical density: 480");
    EXPECT_EQ(rig.read("getprop persist.sys.timezone"), "Europe/Berlin");
    EXPECT_EQ(rig.setting("global", "auto_time_zone"), "null");
    EXPECT_EQ(rig.read("cmd uimode night"), "Night mode: no");
}

TEST(AndroidConditionsTestbed, AnAppsUserIDIsReadFromTheDevicesPackageList) {
    ConditionsRig rig;
    // The -U flag adds the user id to each package's line. The lookups below work on this text
    // alone.
    const std::string listing = rig.read("cmd package list packages -U");
    // The system's apps share the system's user id, as on a phone: no one app's lines can be told apart.
    EXPECT_THROW(AndroidLogs::uniqueUID("com.android.settings", listing), ControlError);
    std::string notes = AndroidLogs::uniqueUID("local.obrisk.testbed.notes", listing);
    EXPECT_TRUE(AndroidLogs::logcatUID(notes)) << notes;
    EXPECT_THROW(AndroidLogs::uniqueUID("com.absent", listing), ControlError);
}

TEST(AndroidConditionsTestbed, LogsComeFromTheDevicesLogcatAndAnAppsOwnLinesAreToldApart) {
    ConditionsRig rig;
    // Priority w and the tag are both checked later: the line must come back as a warning, with
    // the tag in its process field.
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
    // Up to 60 tries with half a second between them, about 30 seconds plus the calls themselves.
    // Each answer replaces the one before.
    for (int attempt = 0; attempt < 60 && !has(all, "said by the shell"); ++attempt) {
        all = rig.run(logs.lines(std::nullopt, std::nullopt, 500));
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(has(all, "said by the shell"));
    auto shellLine = std::find_if(all.begin(), all.end(),
                                  [](const ControlLogLine& line) { return line.process == "ObriskShell"; });
    // Has to stop the test on failure, because the next line dereferences the iterator.
    ASSERT_NE(shellLine, all.end());
    EXPECT_EQ(shellLine->level, ControlLogLevel::warning);

    // Only the browser's own line is the browser's: not the shell's, not the system's about it.
    std::vector<ControlLogLine> browser;
    // Waiting for the browser's own line comes first, since an empty list would pass the two
    // checks for absent lines below.
    for (int attempt = 0; attempt < 60 && !has(browser, "Opened https://example.org/page"); ++attempt) {
        browser = rig.run(logs.lines(std::nullopt, "local.obrisk.testbed.browser", 500));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(has(browser, "Opened https://example.org/page"));
    EXPECT_FALSE(has(browser, "said by the shell"));
    EXPECT_FALSE(has(browser, "Start proc"));
    // Ends the log stream before the rig goes, whose loop thread can be joined only once no work
    // is left on it.
    rig.run(logs.stop());
}

} // namespace
} // namespace obrisk::testbed
