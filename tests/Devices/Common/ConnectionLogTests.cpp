// The connection log: each line's time counts from the log's first line, the words go in as they
// are given, the system log gets the same whole line, and the lines kept in memory are bounded as
// the process's own log is.

#include "Devices/Common/ConnectionLog.h"

#include "Runtime/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// What the logging facade writes while it lives; stderr again afterwards.
struct WrittenLines {
    std::vector<std::string> lines;
    WrittenLines() {
        setLogSink([this](LogLevel level, std::string_view category, std::string_view message) {
            if (level == LogLevel::info && category == "connection") {
                lines.emplace_back(message);
            }
        });
    }
    ~WrittenLines() { setLogSink({}); }
};

TEST(ConnectionLog, LinesCountSecondsFromTheFirstLineAndKeepTheirWordsAsGiven) {
    WrittenLines written;
    VirtualClock clock;
    clock.advance(90s); // the app has run a while before the first event
    ConnectionLog log(clock);
    log.record("connecting", "iPhone 16", "Waiting for device ownership and a fresh frame");
    clock.advance(2500ms);
    log.record("reconnect 2", "Pixel: 9 \"Pro\"", "Connecting again: at 10:42");
    clock.advance(61s);
    log.record("ended", "iPhone 16", "");
    const std::vector<std::string> expected{
        "0.000 seconds iPhone 16 connecting: Waiting for device ownership and a fresh frame",
        "2.500 seconds Pixel: 9 \"Pro\" reconnect 2: Connecting again: at 10:42",
        "63.500 seconds iPhone 16 ended: ",
    };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(written.lines, expected) << "the system log carries the whole line";
    EXPECT_EQ(log.events()[1], "Pixel: 9 \"Pro\" reconnect 2: Connecting again: at 10:42");
}

TEST(ConnectionLog, KeepsNoMoreThanTheProcesssOwnLog) {
    WrittenLines written;
    VirtualClock clock;
    ConnectionLog log(clock);
    const std::size_t extra = 25;
    for (std::size_t i = 0; i < RecentLog::maximumEntries + extra; ++i) {
        log.record("live", "device " + std::to_string(i), "Session surface presented");
    }
    std::vector<std::string> kept = log.events();
    ASSERT_EQ(kept.size(), RecentLog::maximumEntries) << "the oldest lines went first";
    EXPECT_EQ(kept.front(), "device " + std::to_string(extra) + " live: Session surface presented");
    EXPECT_EQ(kept.back(), "device " + std::to_string(RecentLog::maximumEntries + extra - 1) +
                               " live: Session surface presented");
    EXPECT_EQ(written.lines.size(), RecentLog::maximumEntries + extra) << "the system log missed none";

    // A long session: what is older than the window goes as well.
    clock.advance(RecentLog::window + 1s);
    log.record("wake", "This computer", "Checking devices after sleep");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"901.000 seconds This computer wake: Checking devices after sleep"});
}

} // namespace
} // namespace obrisk
