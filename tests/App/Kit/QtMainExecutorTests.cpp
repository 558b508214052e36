#include "App/Kit/QtMainExecutor.h"

#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <vector>

namespace obrisk {
namespace {

// Posted work runs in order between the loop's events; work still queued when the executor goes is
// dropped with it, never run later against the executor's freed state (a coroutine resumed so would
// reach into it).
TEST(QtMainExecutor, RunsPostedWorkInOrderAndDropsWhatIsStillQueuedWhenItGoes) {
    test::qtApplication();
    std::vector<int> ran;
    {
        QtMainExecutor main;
        main.post([&] { ran.push_back(1); });
        main.post([&] { ran.push_back(2); });
        EXPECT_TRUE(ran.empty()) << "posted work runs from the loop, not at once";
        test::settleUntil([&] { return ran.size() == 2; });
        EXPECT_EQ(ran, (std::vector<int>{1, 2}));
        main.post([&] { ran.push_back(3); });
    }
    test::settleLayouts(); // what is still posted is delivered: the dropped work is not among it
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace obrisk
