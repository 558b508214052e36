#include "Devices/Contract/StreamStatus.h"

#include <gtest/gtest.h>

#include <limits>

namespace obrisk {
namespace {

TEST(PhoneLinkHealth, AGoodLineGivesTheObservedBitRateUntilItGoesStale) {
    PhoneLinkHealth health;
    health.receive("iphone quality bytes_per_sec=250000 sequence_gaps=0 lost_packets_estimate=0 "
                   "depacketizer_resets=0",
                   100);
    EXPECT_EQ(health.receivedAt, 100);
    EXPECT_EQ(health.bytes, 250000);
    EXPECT_EQ(health.slowUntil, 0) << "a good line does not mark the link";
    StreamStatus at102 = health.status(102);
    EXPECT_EQ(at102.bitrate, 2000000);
    EXPECT_TRUE(at102.bitrateIsObserved);
    EXPECT_EQ(at102.codec, "HEVC");
    EXPECT_FALSE(at102.slow);
    EXPECT_FALSE(health.status(105).bitrate) << "five seconds without statistics say nothing";
}

TEST(PhoneLinkHealth, ABadLineMarksTheLinkSlowForTenSecondsWhileStatisticsAreFresh) {
    struct Case {
        const char* line;
        bool slow;
    };
    const Case cases[] = {
        {"iphone quality bytes_per_sec=1 sequence_gaps=3", true},
        {"iphone quality bytes_per_sec=1 sequence_gaps=2", false},
        {"iphone quality bytes_per_sec=1 lost_packets_estimate=0.5", true},
        {"iphone quality bytes_per_sec=1 depacketizer_resets=1", true},
        {"iphone quality bytes_per_sec=1 sequence_gaps=5 sequence_gaps=0", false}, // the later piece wins
        {"iphone quality bytes_per_sec=1 sequence_gaps=-4 lost_packets_estimate=nan", false},
    };
    for (const Case& c : cases) {
        PhoneLinkHealth health;
        health.receive(c.line, 100);
        EXPECT_EQ(health.slowUntil, c.slow ? 110 : 0) << c.line;
        EXPECT_EQ(health.status(104).slow, c.slow) << c.line;
        EXPECT_FALSE(health.status(105).slow) << c.line << ": stale statistics never read as slow";
    }
}

TEST(PhoneLinkHealth, LinesWithoutTheRateOrThePrefixChangeNothing) {
    PhoneLinkHealth health;
    health.receive("iphone quality bytes_per_sec=5000", 50);
    const PhoneLinkHealth before = health;
    for (const char* line :
         {"iphone quality sequence_gaps=9 lost_packets_estimate=4", "iphone stats bytes_per_sec=9",
          "iphone quality bytes_per_sec=inf", "iphone quality bytes_per_sec=-1",
          "iphone quality bytes_per_sec= =7 bytes_per_sec"}) {
        health.receive(line, 60);
        EXPECT_EQ(health, before) << line;
    }
}

TEST(FrameHistory, KeepsTheLastMinuteAndIgnoresUnreadableRates) {
    FrameHistory history;
    history.append(0, 60);
    history.append(30, 59);
    history.append(60, 58);
    EXPECT_EQ(history.points, (std::vector<FrameHistory::Point>{{30, 59}, {60, 58}}));
    const double inf = std::numeric_limits<double>::infinity();
    history.append(61, -1);
    history.append(61, inf);
    history.append(std::numeric_limits<double>::quiet_NaN(), 30);
    EXPECT_EQ(history.points.size(), 2u);
    history.trim(90);
    EXPECT_EQ(history.points, (std::vector<FrameHistory::Point>{{60, 58}}));
}

TEST(LinkAdvice, TextFollowsTheFourFacts) {
    struct Case {
        LinkAdvice advice;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {{false, true, true, true}, std::nullopt},
        {{true, true, true, false},
         "Picture quality was lowered to keep movement smooth. Try faster Wi-Fi or connect a USB cable."},
        {{true, false, true, true},
         "The connection is struggling to keep up. Auto picture quality can help keep movement smooth. Try "
         "faster Wi-Fi or connect a USB cable."},
        {{true, false, false, false},
         "The connection is struggling to keep up. Picture quality cannot be changed during this session. "
         "Try "
         "faster Wi-Fi."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.advice.text(), c.text);
    }
}

} // namespace
} // namespace obrisk
