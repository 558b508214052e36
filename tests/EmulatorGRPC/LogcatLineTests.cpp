#include "EmulatorGRPC/LogcatLine.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(LogcatLine, ParsesThreadtimeEpochUid) {
    struct Case {
        std::string line;
        LogcatLine expected;
    } cases[] = {
        {"1700000000.123  10123  4567  4590 I ActivityManager: Start proc 4610",
         {1700000000123, "10123", 4567, "I", "ActivityManager", "Start proc 4610"}},
        {"   1700000000.123   10123 4567   4590 I ActivityManager: Start proc 4610",
         {1700000000123, "10123", 4567, "I", "ActivityManager", "Start proc 4610"}},
        {"1700000000.123 u0_a123 4567 4590 W chromium: [WARNING:x.cc(12)] note",
         {1700000000123, "u0_a123", 4567, "W", "chromium", "[WARNING:x.cc(12)] note"}},
        {"1700000000.123 0 1 1 D tag:value", {1700000000123, "0", 1, "D", "tag", "value"}},
        {"1700000000.123 0 1 1 D MyTag   : hello", {1700000000123, "0", 1, "D", "MyTag", "hello"}},
        {"0.0625 0 -1 1 E t: ", {63, "0", -1, "E", "t", ""}},
        {"-0.0625 0 +2 1 E t:", {-63, "0", 2, "E", "t", ""}},
        // The level is one character, whatever its bytes; the time is read as strtod reads it.
        {"1700000000.123 0 1 1 \xc3\x89 tag: m", {1700000000123, "0", 1, "\xc3\x89", "tag", "m"}},
        {"1700000000.123 0 1 1 E\xcc\x81 tag: m", {1700000000123, "0", 1, "E\xcc\x81", "tag", "m"}},
        {"\t1700000000.123 0 1 1 I tag: m", {1700000000123, "0", 1, "I", "tag", "m"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogcatLine::parse(c.line), c.expected) << c.line;
    }
}

TEST(LogcatLine, RefusesOtherShapes) {
    for (const char* line : {
             "1700000000.123 0 1 1 I no colon here",
             "1700000000.123 0 1 1 I",
             "1700000000.123 0 1 1 I ",
             "1700000000.123 0 1 1 II tag: m",
             "1700000000.123 0 1 1 \xc3\x89\xc3\x89 tag: m",
             "1700000000.123 0 1 1 \xc3 tag: m",
             "--------- beginning of main",
             "1700000000.123 0 x 1 I tag: m",
             "inf 0 1 1 I tag: m",
             "1e300 0 1 1 I tag: m",
             "",
         }) {
        EXPECT_FALSE(LogcatLine::parse(line)) << line;
    }
}

} // namespace
} // namespace obrisk
