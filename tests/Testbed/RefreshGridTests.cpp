// The testbed screen's refresh grid: when a change noticed at some moment is drawn.

#include "RefreshGrid.h"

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

} // namespace
} // namespace obrisk::testbed
