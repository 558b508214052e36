#include "Runtime/RecentLog.h"

#include <gtest/gtest.h>

#include <string>

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

const Time t0 = Time(std::chrono::seconds(1'741'352'709));

std::vector<std::string> messagesSince(const RecentLog& log, Time from) {
    std::vector<std::string> messages;
    for (const auto& entry : log.since(from)) {
        messages.push_back(entry.message);
    }
    return messages;
}

TEST(RecentLog, KeepsTheNewestEntriesWithinCountBytesAndWindow) {
    RecentLog byCount(3, 1000);
    for (int index = 1; index <= 5; ++index) {
        byCount.append(
            {t0 + std::chrono::seconds(index), LogLevel::info, "pool", "m" + std::to_string(index)});
    }
    EXPECT_EQ(messagesSince(byCount, t0), (std::vector<std::string>{"m3", "m4", "m5"}));
    EXPECT_EQ(messagesSince(byCount, t0 + 4s), (std::vector<std::string>{"m4", "m5"}));

    RecentLog byBytes(100, 20);
    byBytes.append({t0, LogLevel::info, "ab", "12345678"}); // 10 bytes
    byBytes.append({t0, LogLevel::info, "ab", "12345678"}); // 20 bytes: still fits
    byBytes.append({t0, LogLevel::error, "ab", "x"}); // 23: the oldest goes
    EXPECT_EQ(byBytes.since(t0).size(), 2u);

    RecentLog byAge;
    byAge.append({t0, LogLevel::info, "pool", "old"});
    byAge.append({t0 + 10min, LogLevel::info, "pool", "kept"});
    byAge.append({t0 + 16min, LogLevel::info, "pool", "new"});
    EXPECT_EQ(messagesSince(byAge, t0), (std::vector<std::string>{"kept", "new"}));
}

TEST(RecentLog, LoggerFeedsTheProcessRingOnlyWhileKept) {
    setLogSink([](LogLevel, std::string_view, std::string_view) {});
    LogLevel threshold = logThreshold();
    setLogThreshold(LogLevel::info);
    auto start = std::chrono::system_clock::now() - 1s;
    Logger log("feedback-test");
    log.info("before keeping");
    keepRecentLogs(true);
    log.notice("while kept {}", 1);
    log.debug("below the threshold");
    keepRecentLogs(false);
    log.info("after keeping");
    setLogSink({});
    setLogThreshold(threshold);
    auto entries = RecentLog::process().since(start);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "while kept 1");
    EXPECT_EQ(entries[0].category, "feedback-test");
    EXPECT_EQ(entries[0].level, LogLevel::notice);
}

} // namespace
} // namespace obrisk
