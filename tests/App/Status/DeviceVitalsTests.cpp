/*
 * Checks how battery, storage, model and Android version are read from a device through shell
 * commands. The two parsers are fed literal text, while read is run as a coroutine over a fake
 * bridge that records each command and answers from a table. The device kind decides which
 * commands run, and a value that fails or cannot be read is left absent without spoiling the
 * others.
 */
#include "App/Status/DeviceVitals.h"

#include "RunStep.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace obrisk {
namespace {

// Puts a heading and an unrelated line in front, so the parser has to find its keys by name and
// not by position.
std::string batteryText(const std::string& lines) {
    return "Current Battery Service state:\n  AC powered: false\n" + lines;
}

// The charge is level / scale as a rounded percentage: 50 of 200 gives 25, and 2 of 3 gives 66.7,
// so 67. Status 2 reads as charging and 5 as not charging, while 1 or a missing line leaves it
// open. Where health appears twice, the 7 decides and the 1 adds nothing. A level above the scale,
// a zero scale, a level with trailing letters or a battery marked as not present rejects the whole
// reading.
TEST(DeviceVitals, BatteryReadsLevelScaleStatusAndHealth) {
    struct Case {
        std::string text;
        std::optional<BatteryValue> battery;
    };
    const Case cases[] = {
        {batteryText("  level: 50\n  scale: 200\n  status: 2\n  health: 2\n"),
         BatteryValue{25, true, "Good"}},
        {batteryText("  level: 2\n  scale: 3\n"), BatteryValue{67, std::nullopt, std::nullopt}},
        {batteryText("  level: 0\n  scale: 100\n  status: 5\n  health: 4\n"),
         BatteryValue{0, false, "Needs service"}},
        {batteryText("  level: 85\n  scale: 100\n  status: 1\n  health: 6\n"),
         BatteryValue{85, std::nullopt, "Needs service"}},
        {batteryText("  level: 85\n  scale: 100\n  health: 1\n  health: 7\n"),
         BatteryValue{85, std::nullopt, "Cold"}},
        {batteryText("  level: 120\n  scale: 100\n"), std::nullopt},
        {batteryText("  present: false\n  level: 50\n  scale: 100\n"), std::nullopt},
        {batteryText("  level: 50\n  scale: 0\n"), std::nullopt},
        {batteryText("  level: 5x\n  scale: 100\n"), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceVitals::parseBattery(c.text), c.battery) << c.text;
    }
}

// Values are {available, total} in bytes, from columns of 1024-byte blocks: 600 * 1024 = 614400
// and 1000 * 1024 = 1024000. The mount point must be exactly /data, so the /data/media line is
// passed over. More available than total, or a total of zero, gives no value. So does
// 9007199254740992 blocks, which is 2^53: times 1024 that is 2^63, one more than a signed 64-bit
// integer holds.
TEST(DeviceVitals, StorageTakesTheDataLineOnly) {
    struct Case {
        std::string text;
        std::optional<StorageValue> storage;
    };
    const std::string header = "Filesystem     1K-blocks    Used Available Use% Mounted on\n";
    const Case cases[] = {
        {header + "/dev/block/dm-5 1000 400 600 40% /data\n", StorageValue{614400, 1024000}},
        {header + "/dev/fuse 1000 400 600 40% /data/media\n/dev/block/dm-5 2000 0 2000 0% /data\n",
         StorageValue{2048000, 2048000}},
        {header + "/dev/block/dm-5 1000 400 1001 40% /data\n", std::nullopt},
        {header + "/dev/block/dm-5 0 0 0 0% /data\n", std::nullopt},
        {header + "/dev/block/dm-5 9007199254740992 0 1 0% /data\n", std::nullopt},
        {"/data: No such file or directory\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceVitals::parseStorage(c.text), c.storage) << c.text;
    }
}

struct FakeBridge {
    std::vector<std::vector<std::string>> calls;
    std::map<std::string, std::string> answers; // by the shell command's first two words; missing fails

    DeviceVitals::Bridge bridge() {
        // The lambda is itself a coroutine, so its captured this lives in the function object and
        // not in the coroutine's frame. The returned function has to outlive the await.
        return [this](std::vector<std::string> arguments,
                      Clock::Duration) -> boost::asio::awaitable<std::string> {
            // Recorded before the lookup, so commands that fail are counted too.
            calls.push_back(arguments);
            // Elements 0 to 2 are -s, the serial and shell, so the command's own words start at
            // index 3.
            auto found = answers.find(arguments.at(3) + " " + arguments.at(4));
            if (found == answers.end()) {
                throw std::runtime_error("adb exited 1");
            }
            co_return found->second;
        };
    }
};

TEST(DeviceVitals, ReadRunsTheCommandsOfTheKindAndKeepsGoingPastFailures) {
    FakeBridge fake;
    // There is no entry for df, so that command throws, and the two getprop calls after it must
    // still run. The answers carry spaces and line breaks to show that they are trimmed.
    fake.answers = {{"dumpsys battery", batteryText("  level: 90\n  scale: 100\n")},
                    {"getprop ro.product.model", "  Pixel 9\n"},
                    {"getprop ro.build.version.release", " \n"}};
    DeviceVitals phone =
        testing::runStep(DeviceVitals::read(DeviceKind::androidPhone, "R5CT", fake.bridge()));
    EXPECT_EQ(phone.battery, (BatteryValue{90, std::nullopt, std::nullopt}));
    EXPECT_FALSE(phone.storage) << "a failed df leaves storage absent";
    EXPECT_EQ(phone.model, "Pixel 9");
    EXPECT_FALSE(phone.os) << "a blank release gives no Android version";
    const std::vector<std::vector<std::string>> phoneCommands{
        {"-s", "R5CT", "shell", "dumpsys", "battery"},
        {"-s", "R5CT", "shell", "df", "-k", "/data"},
        {"-s", "R5CT", "shell", "getprop", "ro.product.model"},
        {"-s", "R5CT", "shell", "getprop", "ro.build.version.release"},
    };
    EXPECT_EQ(fake.calls, phoneCommands) << "four short commands, in order";

    // Only the calls are cleared. The battery answer is still in the table, so the emulator's
    // missing battery comes from its kind and not from a failed command.
    fake.calls.clear();
    fake.answers["getprop ro.build.version.release"] = "15\n";
    fake.answers["df -k"] = "Filesystem 1K-blocks Used Available Use% Mounted on\n"
                            "/dev/block/dm-5 6082144 2028004 4054140 34% /data\n";
    DeviceVitals emulator =
        testing::runStep(DeviceVitals::read(DeviceKind::emulator, "emulator-5554", fake.bridge()));
    EXPECT_FALSE(emulator.battery) << "an emulator has no battery";
    // The LL suffix makes the product 64-bit: 4054140 * 1024 is about 4.15 billion, too much for a
    // 32-bit int.
    EXPECT_EQ(emulator.storage, (StorageValue{4054140 * 1024LL, 6082144 * 1024LL}));
    EXPECT_EQ(emulator.os, "Android 15");
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[0], (std::vector<std::string>{"-s", "emulator-5554", "shell", "df", "-k", "/data"}));

    fake.calls.clear();
    for (DeviceKind kind : {DeviceKind::simulator, DeviceKind::iPhone}) {
        EXPECT_TRUE(testing::runStep(DeviceVitals::read(kind, "X", fake.bridge())).empty());
    }
    EXPECT_TRUE(fake.calls.empty()) << "iOS devices run no command";

    std::stop_source stopped;
    // Requested before the read starts. The table could still answer these commands, so an empty
    // result can only come from the stop.
    stopped.request_stop();
    EXPECT_TRUE(testing::runStep(
                    DeviceVitals::read(DeviceKind::androidPhone, "R5CT", fake.bridge(), stopped.get_token()))
                    .empty());
    EXPECT_TRUE(fake.calls.empty()) << "a read stopped before it began runs nothing";
}

// The Android version is the release property as the device gives it, whatever its API level says.
TEST(DeviceVitals, TheAndroidVersionIsTheReleaseTheDeviceGives) {
    struct Case {
        const char* release;
        std::optional<std::string> os;
    };
    const Case cases[] = {
        {"12\n", "Android 12"}, {"8.1.0\n", "Android 8.1.0"}, {" 16 \n", "Android 16"}, {"", std::nullopt}};
    for (const Case& c : cases) {
        FakeBridge fake;
        // The API level has an answer ready, so a read that asked for it would succeed unnoticed;
        // the loop over the calls below is what catches it.
        fake.answers = {{"getprop ro.build.version.sdk", "32\n"},
                        {"getprop ro.build.version.release", c.release}};
        DeviceVitals read =
            testing::runStep(DeviceVitals::read(DeviceKind::emulator, "emulator-5554", fake.bridge()));
        EXPECT_EQ(read.os, c.os) << c.release;
        for (const auto& call : fake.calls) {
            EXPECT_NE(call.back(), "ro.build.version.sdk") << "the API level is not asked for";
        }
    }
}

} // namespace
} // namespace obrisk
