#include "Devices/Simulator/Controller/SimLogs.h"
#include "LogMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

std::string record(const std::string& stamp, const std::string& message, const std::string& type = "Default",
                   const std::string& image = "/x/App.app/App") {
    return R"({"eventMessage":")" + message + R"(","timestamp":")" + stamp + R"(","messageType":")" + type +
           R"(","processImagePath":")" + image + R"("})";
}

TEST(SimLogsParse, ReadsTheRecordsFieldsAndRefusesUnusableLines) {
    auto row = SimLogs::parse(record("2026-12-13 21:55:01.123456+0100", "hello", "Fault"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->first.atMilliseconds, 1797195301123); // 20:55:01.123 UTC
    EXPECT_EQ(row->first.level, ControlLogLevel::fault);
    EXPECT_EQ(row->first.process, "App");
    EXPECT_EQ(row->second, "/x/App.app/App");

    const std::pair<const char*, ControlLogLevel> levels[] = {
        {"Debug", ControlLogLevel::debug},  {"Info", ControlLogLevel::info},
        {"Error", ControlLogLevel::error},  {"Fault", ControlLogLevel::fault},
        {"Default", ControlLogLevel::info}, {"Warning", ControlLogLevel::info}};
    for (auto [type, level] : levels) {
        EXPECT_EQ(SimLogs::parse(record("2026-12-13 21:55:01.000000+0000", "m", type))->first.level, level)
            << type;
    }
    auto bare = SimLogs::parse(R"({"eventMessage":"m","timestamp":"2026-12-13 21:55:01.000000+0000"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->first.level, ControlLogLevel::info);
    EXPECT_EQ(bare->first.process, std::nullopt);

    for (const char* bad :
         {"not json", "[1]", R"({"timestamp":"2026-12-13 21:55:01.000000+0000"})",
          R"({"eventMessage":"m","timestamp":"yesterday"})", R"({"eventMessage":1,"timestamp":"x"})",
          R"({"eventMessage":"m","timestamp":"9999-12-31 23:59:59.999999-9959"})",
          R"({"eventMessage":"m","timestamp":"1000-01-01 00:00:00Z"})"}) {
        EXPECT_FALSE(SimLogs::parse(bad)) << bad;
    }
}

TEST(SimLogsSelect, NewestFirstUpToTheLimitStoppingAtSinceAndFilteringByApp) {
    std::vector<std::string> lines = {
        record("2026-12-13 10:00:01.000000+0000", "one"),
        record("2026-12-13 10:00:02.000000+0000", "two", "Info", "/x/App.app2/App"),
        "garbage",
        record("2026-12-13 10:00:03.000000+0000", "three"),
        R"({"eventMessage":"four","timestamp":"2026-12-13 10:00:04.000000+0000"})",
        record("2026-12-13 10:00:05.000000+0000", "five"),
    };
    EXPECT_EQ(messages(SimLogs::select(lines, std::nullopt, std::nullopt, 3)),
              (std::vector<std::string>{"three", "four", "five"}));
    EXPECT_EQ(messages(SimLogs::select(lines, std::nullopt, std::string("/x/./App.app"), 10)),
              (std::vector<std::string>{"one", "three", "five"}));
    auto since = SimLogs::WallTime(std::chrono::milliseconds(1797156002500)); // 10:00:02.5
    EXPECT_EQ(messages(SimLogs::select(lines, since, std::nullopt, 10)),
              (std::vector<std::string>{"three", "four", "five"}));
    EXPECT_TRUE(SimLogs::select(lines, std::nullopt, std::nullopt, 0).empty());

    // A cursor at a line's own millisecond keeps that line. This millisecond, in nanoseconds as a
    // double, reads a fraction above itself.
    const std::vector<std::string> atCursor = {record("2026-12-16 10:30:17.758400+0000", "at the cursor")};
    auto cursor = SimLogs::WallTime(std::chrono::milliseconds(1797417017758));
    ASSERT_EQ(SimLogs::parse(atCursor[0])->first.atMilliseconds, 1797417017758);
    EXPECT_EQ(messages(SimLogs::select(atCursor, cursor, std::nullopt, 10)),
              (std::vector<std::string>{"at the cursor"}));
}

TEST(SimLogsRing, KeepsWholeLinesAndOverwritesTheOldest) {
    auto logs = SimLogs::make("UDID", "/nonexistent/simctl", {});
    logs->take("Filtering the log data\n{\"a\":");
    logs->take("1}\n\n{\"b\":2}\n{\"c\"");
    EXPECT_EQ(logs->buffered(), (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));

    std::string many;
    for (std::size_t i = 0; i < SimLogs::capacity - 2; ++i) {
        many += record("2026-12-13 10:00:00.000000+0000", "n" + std::to_string(i)) + "\n";
    }
    logs->take(":3}\n" + many); // completes {"c":3}, then fills the ring and replaces {"a":1}
    auto kept = logs->buffered();
    ASSERT_EQ(kept.size(), SimLogs::capacity);
    EXPECT_EQ(kept.front(), R"({"b":2})");
    EXPECT_EQ(kept[1], R"({"c":3})");
    EXPECT_EQ(messages(SimLogs::select(kept, std::nullopt, std::nullopt, 2)),
              (std::vector<std::string>{"n19996", "n19997"}));
}

TEST(SimLogsPredicate, CarriesTheStandardisedBundlePathQuoted) {
    EXPECT_EQ(SimLogs::predicate("/x/App.app"), R"(processImagePath BEGINSWITH "/x/App.app/")");
    EXPECT_EQ(SimLogs::predicate("/x//y/../Q\"uote\\d.app/"),
              R"(processImagePath BEGINSWITH "/x/Q\"uote\\d.app/")");
}

} // namespace
} // namespace obrisk
