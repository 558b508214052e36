// The settings a device session changes and puts back: the settings ledger, environment settings,
// network conditions, the status bar's demo mode, the appearance and the test location provider.
// Each table checks the exact device commands against a scripted device.

#include "DeviceScript.h"
#include "Devices/Android/Controller/AndroidDeviceSettings.h"
#include "Devices/Android/Controller/AndroidEnvironment.h"
#include "Devices/Android/Controller/AndroidNetwork.h"
#include "Devices/Android/Controller/SettingsLedger.h"
#include "Devices/Android/Link/AndroidDeviceText.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using testing::DeviceScript;
using testing::Lines;
using Awaitable = boost::asio::awaitable<void>;

TEST(SettingsLedger, RecordsTheValueFromBeforeTheFirstChangeAndRetriesWhatFailed) {
    DeviceScript device;
    SettingsLedger ledger;
    device.answer("settings get system font_scale", "  1.0 \n");
    device.answer("settings get global sysui_demo_allowed", "null\n");
    device.answer("settings get secure bold", "\n");
    device.run([&]() -> Awaitable {
        co_await ledger.put("system", "font_scale", "1.3", device.shell);
        co_await ledger.put("system", "font_scale", "2.0", device.shell);
        co_await ledger.put("global", "sysui_demo_allowed", "1", device.shell);
        co_await ledger.put("secure", "bold", "300", device.shell);
    });
    EXPECT_EQ(device.take(),
              (Lines{"settings get system font_scale", "settings put system font_scale 1.3",
                     "settings put system font_scale 2.0", "settings get global sysui_demo_allowed",
                     "settings put global sysui_demo_allowed 1", "settings get secure bold",
                     "settings put secure bold 300"}));

    // One restore command fails: the others' records go, its own stays for the next restore.
    device.fail("settings put system font_scale '1.0'", "busy", /*once=*/true);
    EXPECT_FALSE(device.run([&]() { return ledger.restore(device.shell); }));
    Lines first = device.take();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (Lines{"settings delete global sysui_demo_allowed", "settings delete secure bold",
                            "settings put system font_scale '1.0'"}));
    EXPECT_TRUE(device.run([&]() { return ledger.restore(device.shell); }));
    EXPECT_EQ(device.take(), (Lines{"settings put system font_scale '1.0'"}));
    EXPECT_TRUE(device.run([&]() { return ledger.restore(device.shell); }));
    EXPECT_TRUE(device.take().empty());
}

TEST(SettingsLedger, AFailedReadRecordsNothingAndAFailedWriteKeepsItsRecord) {
    DeviceScript device;
    SettingsLedger ledger;
    device.fail("settings get system a");
    device.answer("settings get system b", "7\n");
    device.fail("settings put system b 8");
    EXPECT_EQ(device.outcome([&]() { return ledger.put("system", "a", "1", device.shell); }),
              "failed: failed");
    EXPECT_EQ(device.outcome([&]() { return ledger.put("system", "b", "8", device.shell); }),
              "failed: failed");
    EXPECT_EQ(ledger.recordCount(), 1u);
    device.take();
    EXPECT_TRUE(device.run([&]() { return ledger.restore(device.shell); }));
    EXPECT_EQ(device.take(), (Lines{"settings put system b '7'"}));
}

TEST(SettingsLedger, AValueReadFromTheDeviceCannotChangeTheRestoringLine) {
    DeviceScript device;
    SettingsLedger ledger;
    device.answer("settings get system x", "1; reboot\n");
    device.run([&]() { return ledger.put("system", "x", "2", device.shell); });
    device.take();
    device.run([&]() { return ledger.restore(device.shell); });
    EXPECT_EQ(device.take(), (Lines{"settings put system x '1; reboot'"}));
}

TEST(AndroidEnvironment, RefusesABadRequestBeforeAnythingRuns) {
    struct Case {
        ControlEnvironment request;
        std::string refusal;
    };
    const std::string filters =
        " isn't a color filter here: none, deuteranomaly, protanomaly, tritanomaly or grayscale.";
    const Case cases[] = {
        {{.fontScale = 0.24}, "failed: A font scale runs from 0.25 to 4."},
        {{.fontScale = std::nan("")}, "failed: A font scale runs from 0.25 to 4."},
        {{.displayDensity = 71}, "failed: A display density runs from 72 to 1000."},
        {{.displayDensity = 1001}, "failed: A display density runs from 72 to 1000."},
        {{.animationScale = 10.5}, "failed: An animation scale runs from 0 to 10."},
        {{.colorFilter = "Sepia"}, "failed: sepia" + filters},
        {{.locale = "en_US"}, "failed: en_US isn't a language tag."},
        {{.locale = ""}, "failed:  isn't a language tag."},
        {{.timeZone = "Europe/Paris; reboot"}, "failed: Europe/Paris; reboot isn't a time zone."},
        // The zone folder's tables are no zones.
        {{.timeZone = "zone.tab"}, "failed: zone.tab isn't a time zone."},
        // The first broken rule is the one reported.
        {{.fontScale = 9, .displayDensity = 10}, "failed: A font scale runs from 0.25 to 4."},
        {{.fontScale = 0.25,
          .displayDensity = 72,
          .animationScale = 0,
          .locale = "de-DE",
          .timeZone = "Mars/Base"},
         "ok"},
        {{.fontScale = 4, .displayDensity = 1000, .colorFilter = "GRAYSCALE", .timeZone = "Europe/Paris"},
         "ok"},
    };
    for (const Case& c : cases) {
        std::string outcome = "ok";
        try {
            AndroidEnvironment::check(c.request);
        } catch (const ControlError& error) {
            outcome = std::string(error.kindText()) + ": " + error.reason();
        }
        EXPECT_EQ(outcome, c.refusal);
    }
}

TEST(AndroidEnvironment, AppliesInOrderAndPutsEverythingBack) {
    DeviceScript device;
    device.bridge.file("reply-39", "en-US,fr-FR");
    AndroidEnvironment environment(device.shell, *device.helper);
    device.answer("settings get system font_scale", "1.0\n");
    device.answer("wm density", "Physical density: 480\nOverride density: 420\n");
    device.answer("settings get system system_locales", "null\n");
    device.answer("getprop persist.sys.timezone", "Europe/Berlin\n");
    device.answer("settings get global auto_time_zone", "1\n");
    device.run([&]() {
        return environment.set({.fontScale = 1.25,
                                .displayDensity = 300,
                                .boldText = true,
                                .reduceMotion = true,
                                .colorFilter = "None",
                                .locale = "de-DE",
                                .timeZone = "Asia/Tokyo"});
    });
    EXPECT_EQ(
        device.take(),
        (Lines{"settings get system font_scale", "settings put system font_scale 1.25", "wm density",
               "wm density 300", "settings get secure font_weight_adjustment",
               "settings put secure font_weight_adjustment 300", "settings get global window_animation_scale",
               "settings put global window_animation_scale 0.0",
               "settings get global transition_animation_scale",
               "settings put global transition_animation_scale 0.0",
               "settings get global animator_duration_scale",
               "settings put global animator_duration_scale 0.0",
               "settings get secure accessibility_display_daltonizer_enabled",
               "settings put secure accessibility_display_daltonizer_enabled 0",
               "settings get system system_locales", "getprop persist.sys.timezone",
               "settings get global auto_time_zone", "settings put global auto_time_zone 0",
               "cmd alarm set-timezone 'Asia/Tokyo'"}));
    // A second change reads nothing again: the records keep the first values.
    device.run([&]() { return environment.set({.displayDensity = 320, .locale = "ja-JP"}); });
    EXPECT_EQ(device.take(), (Lines{"wm density 320"}));

    EXPECT_EQ(device.run([&]() { return environment.restore(); }), std::nullopt);
    Lines restored = device.take();
    ASSERT_GE(restored.size(), 4u);
    EXPECT_EQ(restored[0], "wm density '420'");
    EXPECT_EQ(restored[1], "settings delete system system_locales");
    EXPECT_EQ(restored[2], "cmd alarm set-timezone 'Europe/Berlin'");
    std::vector<std::string> locales;
    for (const std::string& request : device.requests()) {
        if (request.find(" 39 ") != std::string::npos) {
            locales.push_back(request.substr(request.find(" 39 ") + 4));
        }
    }
    // The language went back to the list the helper reported before the first change.
    EXPECT_EQ(locales, (std::vector<std::string>{"de-DE", "ja-JP", "en-US,fr-FR"}));
    EXPECT_EQ(device.run([&]() { return environment.restore(); }), std::nullopt);
    EXPECT_TRUE(device.take().empty());
}

TEST(AndroidEnvironment, FailedRestoresStayRecordedAndTheFirstMessageWins) {
    DeviceScript device;
    AndroidEnvironment environment(device.shell, *device.helper);
    device.answer("wm density", "Physical density: 480\n");
    device.answer("getprop persist.sys.timezone", "\n");
    device.run([&]() { return environment.set({.displayDensity = 200, .timeZone = "Mars/Base"}); });
    device.take();
    device.fail("wm density reset", "no", /*once=*/true);
    // An empty zone record is only forgotten; automatic time zone comes back through the ledger.
    EXPECT_EQ(device.run([&]() { return environment.restore(); }),
              std::string(AndroidEnvironment::densityText));
    EXPECT_EQ(device.take(), (Lines{"wm density reset", "settings delete global auto_time_zone"}));
    EXPECT_EQ(device.run([&]() { return environment.restore(); }), std::nullopt);
    EXPECT_EQ(device.take(), (Lines{"wm density reset"}));

    // A ledger that cannot put a key back gives the general sentence.
    device.answer("settings get system font_scale", "1.1\n");
    device.fail("settings put system font_scale '1.1'");
    device.run([&]() { return environment.set({.fontScale = 2}); });
    EXPECT_EQ(device.run([&]() { return environment.restore(); }),
              std::string(AndroidEnvironment::settingText));
}

TEST(AndroidEnvironment, AnimationAndColorFilterWords) {
    struct Case {
        ControlEnvironment request;
        Lines writes;
    };
    const Case cases[] = {
        {{.reduceMotion = false},
         {"settings put global window_animation_scale 1.0",
          "settings put global transition_animation_scale 1.0",
          "settings put global animator_duration_scale 1.0"}},
        {{.reduceMotion = true, .animationScale = 0.5},
         {"settings put global window_animation_scale 0.5",
          "settings put global transition_animation_scale 0.5",
          "settings put global animator_duration_scale 0.5"}},
        {{.colorFilter = "GRAYSCALE"},
         {"settings put secure accessibility_display_daltonizer_enabled 1",
          "settings put secure accessibility_display_daltonizer 0"}},
        {{.colorFilter = "tritanomaly"},
         {"settings put secure accessibility_display_daltonizer_enabled 1",
          "settings put secure accessibility_display_daltonizer 13"}},
        {{.invertColors = true, .highContrast = false},
         {"settings put secure accessibility_display_inversion_enabled 1",
          "settings put secure high_text_contrast_enabled 0"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        DeviceScript device;
        AndroidEnvironment environment(device.shell, *device.helper);
        device.run([&]() { return environment.set(c.request); });
        Lines writes;
        for (std::string& line : device.take()) {
            if (!line.starts_with("settings get")) {
                writes.push_back(line);
            }
        }
        EXPECT_EQ(writes, c.writes);
    }
}

TEST(AndroidNetwork, PhoneAndEmulatorConditionsRecordAndPutBack) {
    struct Step {
        ControlNetworkCondition condition;
        std::string outcome;
        Lines lines;
    };
    const std::string phoneSpeed = "unsupported: " + std::string(AndroidNetwork::phoneSpeedText);
    // A phone: offline, then wifi, lte and full; 3G is refused before anything runs.
    {
        DeviceScript device;
        device.answer("settings get global airplane_mode_on", "0\n");
        device.answer("settings get global wifi_on", "null\n");
        device.answer("settings get global mobile_data", "0\n");
        AndroidNetwork network(device.shell, false);
        const Step steps[] = {
            {ControlNetworkCondition::threeG, phoneSpeed, {}},
            {ControlNetworkCondition::packetLoss,
             "unsupported: " + std::string(AndroidNetwork::packetLossText),
             {}},
            {ControlNetworkCondition::offline,
             "ok",
             {"settings get global airplane_mode_on", "cmd connectivity airplane-mode enable"}},
            {ControlNetworkCondition::wifi,
             "ok",
             {"cmd connectivity airplane-mode disable", "settings get global wifi_on",
              "settings get global mobile_data", "svc wifi enable; svc data disable"}},
            {ControlNetworkCondition::lte,
             "ok",
             {"cmd connectivity airplane-mode disable", "svc wifi disable; svc data enable"}},
            {ControlNetworkCondition::full,
             "ok",
             {"cmd connectivity airplane-mode disable", "svc wifi enable; svc data disable"}},
            {ControlNetworkCondition::full, "ok", {"cmd connectivity airplane-mode disable"}},
        };
        for (const Step& step : steps) {
            EXPECT_EQ(device.outcome([&]() { return network.set(step.condition); }), step.outcome);
            EXPECT_EQ(device.take(), step.lines);
        }
        EXPECT_EQ(device.run([&]() { return network.restore(); }), std::nullopt);
        EXPECT_EQ(device.take(), (Lines{"cmd connectivity airplane-mode disable"}));
    }
    // A phone never offline runs no airplane command; an emulator is slowed through its console.
    {
        DeviceScript device;
        AndroidNetwork network(device.shell, false);
        device.run([&]() { return network.set(ControlNetworkCondition::wifi); });
        EXPECT_EQ(device.take(), (Lines{"settings get global wifi_on", "settings get global mobile_data",
                                        "svc wifi enable; svc data disable"}));
    }
    {
        DeviceScript device;
        AndroidNetwork network(device.shell, true);
        device.run([&]() { return network.set(ControlNetworkCondition::threeG); });
        EXPECT_EQ(device.take(), (Lines{"adb emu network speed umts", "adb emu network delay umts"}));
        device.fail("adb emu network speed full", "KO", /*once=*/true);
        EXPECT_EQ(device.run([&]() { return network.restore(); }), std::string(AndroidNetwork::shapedText));
        // The delay still ran after the speed failed; the next restore tries both again.
        EXPECT_EQ(device.take(), (Lines{"adb emu network speed full", "adb emu network delay none"}));
        EXPECT_EQ(device.run([&]() { return network.restore(); }), std::nullopt);
        EXPECT_EQ(device.run([&]() { return network.restore(); }), std::nullopt);
        EXPECT_EQ(device.take(), (Lines{"adb emu network speed full", "adb emu network delay none"}));
    }
}

TEST(AndroidNetwork, RestoreRunsEveryStepAndAnswersTheFirstFailure) {
    DeviceScript device;
    device.answer("settings get global airplane_mode_on", "1\n");
    AndroidNetwork network(device.shell, false);
    device.run([&]() -> Awaitable {
        co_await network.set(ControlNetworkCondition::offline);
        co_await network.set(ControlNetworkCondition::lte);
    });
    device.take();
    device.fail("cmd connectivity airplane-mode enable", "no", true);
    device.fail("svc wifi enable; svc data enable", "no", true);
    EXPECT_EQ(device.run([&]() { return network.restore(); }), std::string(AndroidNetwork::airplaneText));
    EXPECT_EQ(device.take(),
              (Lines{"cmd connectivity airplane-mode enable", "svc wifi enable; svc data enable"}));
    EXPECT_EQ(device.run([&]() { return network.restore(); }), std::nullopt);
    EXPECT_EQ(device.take(),
              (Lines{"cmd connectivity airplane-mode enable", "svc wifi enable; svc data enable"}));
}

TEST(AndroidStatusBar, DemoCommandsFromTheBar) {
    struct Case {
        ControlStatusBar bar;
        Lines commands;
    };
    const Case cases[] = {
        {{.charging = true}, {"-e command battery -e plugged true"}},
        {{.batteryPercent = 150}, {"-e command battery -e level 100 -e plugged false"}},
        {{.time = "21h05", .wifiBars = 9, .cellBars = -1, .hideNotifications = true},
         {"-e command clock -e hhmm 2105", "-e command network -e wifi show -e level 4",
          "-e command network -e mobile show -e level 0 -e datatype none",
          "-e command notifications -e visible false"}},
        // Only numbers count: a narrow space before PM or a word of another script is skipped.
        {{.time = "09:41\u202FPM"}, {"-e command clock -e hhmm 0941"}},
        {{.time = "午後09:41"}, {"-e command clock -e hhmm 0941"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AndroidStatusBar::demoCommands(c.bar), c.commands);
    }
    // Another script's digits and fractions are numbers too, so they spoil the four.
    for (const char* time : {"9:41", "09:41:00", "", "٠٩:٤١", "0٩:41", "09:41½"}) {
        EXPECT_THROW(AndroidStatusBar::demoCommands({.time = time}), ControlError) << time;
    }
}

TEST(AndroidStatusBar, EntersDemoModeAndLeavesItOnRestore) {
    DeviceScript device;
    AndroidStatusBar bar(device.shell);
    device.answer("settings get global sysui_demo_allowed", "0\n");
    EXPECT_EQ(device.outcome([&]() { return bar.set(ControlStatusBar{.time = "9:41"}); }),
              "failed: " + std::string(AndroidStatusBar::timeText));
    EXPECT_TRUE(device.take().empty());
    device.run([&]() { return bar.set(ControlStatusBar{.time = "09:41", .charging = true}); });
    const std::string demo = "am broadcast -a com.android.systemui.demo ";
    EXPECT_EQ(
        device.take(),
        (Lines{"settings get global sysui_demo_allowed", "settings put global sysui_demo_allowed 1",
               demo + "-e command enter >/dev/null; " + demo + "-e command clock -e hhmm 0941 >/dev/null; " +
                   demo + "-e command battery -e plugged true >/dev/null"}));
    // The exit broadcast fails: the demo switch is left alone for the next restore.
    device.fail(demo + "-e command exit >/dev/null", "no", true);
    EXPECT_EQ(device.run([&]() { return bar.restore(); }), std::string(AndroidStatusBar::exitText));
    EXPECT_EQ(device.take(), (Lines{demo + "-e command exit >/dev/null"}));
    EXPECT_EQ(device.run([&]() { return bar.restore(); }), std::nullopt);
    EXPECT_EQ(device.take(),
              (Lines{demo + "-e command exit >/dev/null", "settings put global sysui_demo_allowed '0'"}));
}

TEST(AndroidDeviceSettings, RecordsTheFirstNightModeAndPutsItBack) {
    struct Case {
        std::string reported;
        std::string outcome;
        std::string restored;
    };
    const Case cases[] = {
        {"Night mode: no\n", "ok", "cmd uimode night 'no'"},
        {"Night mode: auto\n", "ok", "cmd uimode night 'auto'"},
        {"Night mode: custom_schedule\n", "ok", "cmd uimode night 'auto'"},
        {"", "failed: " + std::string(AndroidDeviceSettings::unreadableText), ""},
        {"Night mode:   \n", "failed: " + std::string(AndroidDeviceSettings::unreadableText), ""},
    };
    for (const Case& c : cases) {
        DeviceScript device;
        AndroidDeviceSettings settings(device.shell);
        device.answer("cmd uimode night", c.reported);
        EXPECT_EQ(device.outcome([&]() -> Awaitable {
            co_await settings.setAppearance(ControlAppearance::dark);
            co_await settings.setAppearance(ControlAppearance::light);
        }),
                  c.outcome);
        Lines expected{"cmd uimode night"};
        if (c.outcome == "ok") {
            expected.insert(expected.end(), {"cmd uimode night yes", "cmd uimode night no"});
        }
        EXPECT_EQ(device.take(), expected) << c.reported;
        EXPECT_EQ(device.run([&]() { return settings.restore(); }), std::nullopt);
        EXPECT_EQ(device.take(), c.restored.empty() ? Lines{} : Lines{c.restored});
    }
}

TEST(TestProviderLocation, SetsUpOnceAndRemovesOnRestore) {
    DeviceScript device;
    TestProviderLocation location(device.shell);
    device.run([&]() -> Awaitable {
        co_await location.set(52.52, 13.405);
        co_await location.set(2, 0.00001);
    });
    EXPECT_EQ(device.take(),
              (Lines{"appops set com.android.shell android:mock_location allow",
                     "cmd location providers add-test-provider gps",
                     "cmd location providers set-test-provider-enabled gps true",
                     "cmd location providers set-test-provider-location gps --location 52.52,13.405",
                     "cmd location providers set-test-provider-location gps --location 2.0,1e-05"}));
    device.fail("cmd location providers remove-test-provider gps", "nope", true);
    EXPECT_EQ(device.run([&]() { return location.restore(); }),
              std::string(TestProviderLocation::removalText));
    EXPECT_EQ(device.run([&]() { return location.restore(); }), std::nullopt);
    EXPECT_EQ(device.take(), (Lines{"cmd location providers remove-test-provider gps",
                                    "appops set com.android.shell android:mock_location default",
                                    "cmd location providers remove-test-provider gps",
                                    "appops set com.android.shell android:mock_location default"}));
    EXPECT_EQ(device.run([&]() { return location.restore(); }), std::nullopt);
    EXPECT_TRUE(device.take().empty());
}

TEST(TestProviderLocation, ARefusedSetUpIsUnsupportedAndStillCleanedUp) {
    DeviceScript device;
    TestProviderLocation location(device.shell);
    device.fail("appops set com.android.shell android:mock_location allow", "Security \"denied\"");
    EXPECT_EQ(device.outcome([&]() { return location.set(1, 2); }),
              "unsupported: This device doesn't allow a test location: failed(\"Security \\\"denied\\\"\")");
    EXPECT_EQ(device.take(), (Lines{"appops set com.android.shell android:mock_location allow"}));
    device.run([&]() { return location.set(1, 2); });
    EXPECT_EQ(device.take(),
              (Lines{"cmd location providers set-test-provider-location gps --location 1.0,2.0"}));
    device.run([&]() { return location.restore(); });
    EXPECT_EQ(device.take().size(), 2u);
}

TEST(AndroidDeviceText, Numbers) {
    using namespace androiddevicetext;
    const std::pair<double, const char*> cases[] = {
        {1, "1.0"},           {0, "0.0"},           {1.25, "1.25"},
        {-180, "-180.0"},     {0.00001, "1e-05"},   {-0.000015, "-1.5e-05"},
        {0.0001, "0.0001"},   {-0.0005, "-0.0005"}, {0.00012, "0.00012"},
        {100000, "100000.0"}, {12.9716, "12.9716"}, {1e16, "1e+16"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(numberText(value), text) << value;
    }
}

} // namespace
} // namespace obrisk
