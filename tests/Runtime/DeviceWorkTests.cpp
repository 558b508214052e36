#include "Runtime/DeviceWork.h"

#include <gtest/gtest.h>

#include <optional>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::optional<bool> finished;
    Clock::Duration after{};
};

Outcome waitFor(VirtualClock& clock, std::vector<OneShot<>> tasks, Clock::Duration limit, OneShot<> quitting,
                std::function<void()> meanwhile = {}) {
    Outcome outcome;
    auto start = clock.now();
    DeviceWork::whenFinished(std::move(tasks), limit, std::move(quitting), clock, [&](bool finished) {
        outcome.finished = finished;
        outcome.after = clock.now() - start;
    });
    if (meanwhile) {
        meanwhile();
    }
    while (!outcome.finished && clock.advanceToNext()) { }
    return outcome;
}

TEST(DeviceWork, AnswersInVirtualTime) {
    VirtualClock clock;
    OneShot<> never, quitting;
    EXPECT_EQ(waitFor(clock, {}, 1s, OneShot<>()).finished, true);

    auto limited = waitFor(clock, {never}, 10s, OneShot<>());
    EXPECT_EQ(limited.finished, false);
    EXPECT_EQ(limited.after, 10s);

    quitting.settle();
    auto quit = waitFor(clock, {never}, 30s, quitting);
    EXPECT_EQ(quit.finished, false);
    EXPECT_EQ(quit.after, 5s);
    EXPECT_EQ(waitFor(clock, {never}, 2s, quitting).after, 2s);
    // The answer leaves nothing sleeping on the clock.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(DeviceWork, FinishedTasksInTimeGiveTrueAndLateOnesAreLeftAlone) {
    VirtualClock clock;
    OneShot<> first, second;
    auto outcome = waitFor(clock, {first, second}, 10s, OneShot<>(), [&] {
        second.settle();
        clock.advance(3s);
        first.settle();
    });
    EXPECT_EQ(outcome.finished, true);
    EXPECT_EQ(outcome.after, 3s);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    OneShot<> late;
    EXPECT_EQ(waitFor(clock, {late}, 1s, OneShot<>()).finished, false);
    EXPECT_TRUE(late.settle()); // nothing cancelled or settled it
}

} // namespace
} // namespace obrisk
