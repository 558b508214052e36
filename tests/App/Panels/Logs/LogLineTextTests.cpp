#include "App/Panels/Logs/LogLineText.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

// A row's time has no AM/PM marker, so it must be on the 24-hour clock whatever clock the locale
// prefers: otherwise 13:36 and 01:36 read the same.
TEST(LogLineText, TheTimeIsOnTheTwentyFourHourClockInEveryLocale) {
    struct Row {
        const char* locale;
        const char* pattern;
    };
    const Row rows[] = {
        {"en_US", "HH:mm:ss"}, // a 12-hour locale ("h:mm:ss a")
        {"ko_KR", "HH:mm:ss"}, // its day period comes first ("a h:mm:ss")
        {"de_DE", "HH:mm:ss"}, // already 24-hour
        {"ja_JP", "HH:mm:ss"}, // a one-digit hour is padded
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LogLineText::timePattern(row.locale), row.pattern) << row.locale;
    }
}

} // namespace
} // namespace obrisk
