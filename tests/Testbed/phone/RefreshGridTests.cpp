// The testbed screen's refresh grid: when input's change noticed at some moment is drawn, and when
// the screen is quiet enough for a call's change to be drawn at once.

#include "phone/RefreshGrid.h"

#include <gtest/gtest.h>

#include <optional>

namespace obrisk::testbed {
namespace {

using namespace std::chrono_literals;
using Clock = RefreshGrid::Clock;

TEST(RefreshGridTests, ChangeIsDrawnAtTheNextRefreshOfTheGridNeverTwiceForOne) {
    const Clock::time_point first{};
    struct Case {
        const char* what;
        std::optional<Clock::duration> drawn; // the refresh drawn last, when not the first frame
        Clock::duration noticed;
        Clock::duration due;
    } cases[] = {
        {"right after the first frame", std::nullopt, 1ms, 16ms},
        {"at the first frame itself", std::nullopt, 0ms, 16ms},
        {"exactly on a refresh not yet drawn", std::nullopt, 16ms, 16ms},
        {"on the refresh just drawn", 16ms, 16ms, 32ms},
        {"after a quiet screen, the grid held", 16ms, 40ms, 48ms},
        {"after a frame that drew late", 48ms, 70ms, 80ms},
        {"a microsecond past a refresh", 16ms, 32ms + 1us, 48ms},
    };
    for (const Case& one : cases) {
        RefreshGrid grid(first, 16ms);
        if (one.drawn) {
            grid.drew(first + *one.drawn);
        }
        EXPECT_EQ(grid.dueAtOrAfter(first + one.noticed), first + one.due) << one.what;
    }
}

TEST(RefreshGridTests, QuietOnceAWholeIntervalPassedSinceTheLastFrame) {
    const Clock::time_point first{};
    RefreshGrid grid(first, 16ms);
    grid.drew(first + 16ms);
    EXPECT_FALSE(grid.quietAt(first + 31ms));
    EXPECT_TRUE(grid.quietAt(first + 32ms));
    // Started again from a call's frame, the grid runs from there.
    grid = RefreshGrid(first + 40ms, 16ms);
    EXPECT_EQ(grid.dueAtOrAfter(first + 41ms), first + 56ms);
}

} // namespace
} // namespace obrisk::testbed
