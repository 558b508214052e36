// The device log: logcat's stream through a scripted bridge into the buffer, the app filter by user
// id (both forms logcat prints), a stream that ends and is started again with its backlog repeating
// lines and bringing older ones late, the buffer's bound, and the end of the session.

#include "DeviceScript.h"
#include "Devices/Android/Controller/AndroidLogs.h"
#include "LogMessages.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using testing::DeviceScript;

const std::string logcatLine = "adb logcat -v threadtime,epoch,uid -T 5000";

struct LogRig {
    DeviceScript device;
    AndroidLogs logs{device.shell, {.tools = &device.tools, .routes = &device.routes}};

    std::vector<ControlLogLine> read(std::optional<std::int64_t> since, std::optional<std::string> app,
                                     std::int64_t limit) {
        return device.run([&]() { return logs.lines(since, app, limit); });
    }
    // Reads until `done` holds for the answer (the stream arrives on its own time).
    std::vector<ControlLogLine>
    readUntil(std::optional<std::int64_t> since, std::optional<std::string> app, std::int64_t limit,
              const std::function<bool(const std::vector<ControlLogLine>&)>& done) {
        std::vector<ControlLogLine> lines;
        for (int i = 0; i < 600; ++i) {
            lines = read(since, app, limit);
            if (done(lines)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }
};

TEST(AndroidLogs, StreamsFiltersByAppAndEndsWithTheSession) {
    LogRig rig;
    rig.device.bridge.reply(logcatLine,
                            {.run = "printf '%s\\n' "
                                    "'--------- beginning of main' "
                                    "'1700000000.100 10123 4567 4590 I ActivityManager: one' "
                                    "'1700000000.200 u0_a123 4567 4590 W chromium: [x:y] two' "
                                    "'1700000000.300 10124 4600 4600 E Other: three' "
                                    "'1700000000.400 1000 1 1 F system: four'\n"
                                    // What the bridge says on its error stream is not the log.
                                    "printf '%s\\n' '1700000000.450 10123 1 1 E adb: not a log line' >&2\n"
                                    "printf '1700000000.500 10123 4567 4590 V split: fi'\n"
                                    "sleep 0.2\n"
                                    "printf 've\\n'\n"
                                    "exec sleep 30\n"});
    rig.device.answer(
        "cmd package list packages -U",
        "package:com.example uid:10123\npackage:com.other uid:10124\npackage:com.pair uid:10200\n"
        "package:com.pair.sync uid:10200\npackage:com.broken uid:abc\n");
    auto all = rig.readUntil(std::nullopt, std::nullopt, 100, [](auto& lines) { return lines.size() == 5; });
    EXPECT_EQ(messages(all), (std::vector<std::string>{"one", "[x:y] two", "three", "four", "five"}));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], (ControlLogLine{1'700'000'000'100, ControlLogLevel::info, "ActivityManager", "one"}));
    EXPECT_EQ(all[3].level, ControlLogLevel::fault);
    EXPECT_EQ(all[4].level, ControlLogLevel::debug);

    struct Case {
        std::optional<std::int64_t> since;
        std::optional<std::string> app;
        std::int64_t limit;
        std::string outcome;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {std::nullopt, "com.example", 100, "ok", {"one", "[x:y] two", "five"}},
        {std::nullopt, "com.example", 2, "ok", {"[x:y] two", "five"}},
        {std::nullopt, std::nullopt, 0, "ok", {"five"}},
        {1'700'000'000'300, std::nullopt, 100, "ok", {"three", "four", "five"}},
        {1'700'000'000'501, std::nullopt, 100, "ok", {}},
        {std::nullopt,
         "com.pair",
         100,
         "unsupported: App logs cannot be attributed exactly because com.pair shares its UID with another "
         "package.",
         {}},
        {std::nullopt, "com.broken", 100, "notFound: com.broken isn't installed or has no readable UID.", {}},
        {std::nullopt,
         "com.missing",
         100,
         "notFound: com.missing isn't installed or has no readable UID.",
         {}},
    };
    for (const Case& c : cases) {
        std::vector<ControlLogLine> found;
        std::string outcome = rig.device.outcome([&]() -> boost::asio::awaitable<void> {
            found = co_await rig.logs.lines(c.since, c.app, c.limit);
        });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(messages(found), c.messages) << c.outcome;
    }
    // One logcat child served every call.
    std::size_t launches = 0;
    for (const std::string& line : rig.device.lines()) {
        launches += line == logcatLine ? 1 : 0;
    }
    EXPECT_EQ(launches, 1u);

    rig.device.run([&]() { return rig.logs.stop(); });
    EXPECT_EQ(rig.device.outcome([&]() -> boost::asio::awaitable<void> {
        co_await rig.logs.lines(std::nullopt, std::nullopt, 10);
    }),
              "unavailable: This device's session has ended.");
}

TEST(AndroidLogs, ARestartedStreamRepeatsNothingAndHidesNothing) {
    LogRig rig;
    // The first stream shows one line and ends; the next one's backlog repeats it and brings an
    // older line after it, then a new one.
    rig.device.bridge.reply(logcatLine,
                            {.once = true, .run = "printf '%s\\n' '1700000002.000 10123 7 7 I app: seen'\n"});
    rig.device.bridge.reply(logcatLine, {.run = "printf '%s\\n' '1700000001.000 10123 7 7 I app: late' "
                                                "'1700000002.000 10123 7 7 I app: seen' "
                                                "'1700000003.000 10123 7 7 I app: new'\n"
                                                "exec sleep 30\n"});
    rig.readUntil(std::nullopt, std::nullopt, 100, [](auto& lines) { return lines.size() == 1; });
    auto after =
        rig.readUntil(std::nullopt, std::nullopt, 100, [](auto& lines) { return lines.size() >= 3; });
    EXPECT_EQ(messages(after), (std::vector<std::string>{"seen", "late", "new"}));
    // Newest first with a floor: the late line is skipped, the walk goes on to the line before it.
    EXPECT_EQ(messages(rig.read(1'700'000'001'500, std::nullopt, 100)),
              (std::vector<std::string>{"seen", "new"}));
    rig.device.run([&]() { return rig.logs.stop(); });
}

TEST(AndroidLogs, TheBufferIsCutToTheNewestLines) {
    LogRig rig;
    rig.device.bridge.reply(logcatLine,
                            {.run = "awk 'BEGIN { for (i = 0; i < 22001; i++) "
                                    "printf \"1700000000.000 0 1 1 I t: m%d\\n\", i }'\nexec sleep 30\n"});
    auto newest = rig.readUntil(std::nullopt, std::nullopt, 1, [](auto& lines) {
        return !lines.empty() && lines.back().message == "m22000";
    });
    ASSERT_EQ(messages(newest), (std::vector<std::string>{"m22000"}));
    auto all = rig.read(std::nullopt, std::nullopt, 100'000);
    ASSERT_GE(all.size(), AndroidLogs::bufferKept);
    ASSERT_LE(all.size(), AndroidLogs::bufferLimit);
    EXPECT_EQ(all.front().message, "m" + std::to_string(22001 - all.size()));
    rig.device.run([&]() { return rig.logs.stop(); });
}

TEST(AndroidLogs, UserIds) {
    EXPECT_EQ(AndroidLogs::logcatUID("10123"), "u0_a123");
    EXPECT_EQ(AndroidLogs::logcatUID("1010057"), "u10_a57");
    EXPECT_EQ(AndroidLogs::logcatUID("1000"), std::nullopt);
    EXPECT_EQ(AndroidLogs::logcatUID("-10123"), std::nullopt);
    EXPECT_EQ(AndroidLogs::logcatUID("u0_a1"), std::nullopt);
    EXPECT_EQ(AndroidLogs::uniqueUID("com.example", "package:com.example uid: 10123 \r\n"), "10123");
    for (const char* letter : {"A", "F", "?"}) {
        EXPECT_EQ(AndroidLogs::level(letter), ControlLogLevel::fault);
    }
}

} // namespace
} // namespace obrisk
