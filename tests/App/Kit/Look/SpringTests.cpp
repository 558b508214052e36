#include "App/Kit/Look/Spring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace obrisk {
namespace {

TEST(Spring, EachDampingStartsAtRestAndComesToItsTargetOnlyTheUnderDampedOvershooting) {
    const struct {
        const char* name;
        Spring spring;
        bool overshoots;
    } cases[] = {
        {"under-damped", {0.3, 0.7}, true},
        {"critical", {0.3, 1}, false},
        {"over-damped", {0.3, 1.6}, false},
        {"from constants", Spring::withConstants(320, 30), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.spring.progress(0), 0);
        EXPECT_EQ(c.spring.progress(-1), 0);
        EXPECT_NEAR(c.spring.displacement(0), 1, 1e-12);
        double highest = 0;
        double previous = 0;
        bool rising = true;
        for (double t = 0.001; t < 3; t += 0.001) {
            double p = c.spring.progress(t);
            highest = std::max(highest, p);
            if (p < previous - 1e-12 && highest < 1) {
                rising = false; // falling back before it ever reached the target
            }
            previous = p;
        }
        EXPECT_TRUE(rising);
        EXPECT_EQ(highest > 1, c.overshoots);
        EXPECT_NEAR(c.spring.progress(3), 1, 1e-4);
    }
}

TEST(Spring, ConstantsAndResponseDescribeTheSameSpring) {
    Spring given{0.42, 0.9};
    Spring again = Spring::withConstants(given.stiffness(), given.damping());
    EXPECT_DOUBLE_EQ(again.response, 0.42);
    EXPECT_DOUBLE_EQ(again.dampingFraction, 0.9);
    Spring heavy = Spring::withConstants(4 * 320, 4 * 30, 4);
    EXPECT_DOUBLE_EQ(heavy.response, Spring::withConstants(320, 30).response) << "only k/m and c/m count";
    EXPECT_DOUBLE_EQ(heavy.dampingFraction, Spring::withConstants(320, 30).dampingFraction);
}

TEST(Spring, TheIntegratedValueFollowsTheClosedFormAndRestsOnItsTarget) {
    Spring spring{0.42, 0.9};
    SpringState state = SpringState::resting(0);
    state.target = 100;
    for (int tick = 1; tick <= 30; ++tick) {
        state.advance(spring, 1.0 / 120);
        EXPECT_NEAR(state.value, 100 * spring.progress(tick / 120.0), 2.5) << tick;
    }
    SpringState capped = state;
    capped.advance(spring, SpringState::longestStep);
    state.advance(spring, 5);
    EXPECT_EQ(state, capped) << "a stalled tick moves the value by no more than 0.1 s";
    for (int tick = 0; tick < 240 && !state.settled(); ++tick) {
        state.advance(spring, 1.0 / 60);
    }
    EXPECT_EQ(state, SpringState::resting(100)) << "snapped onto the target";
}

TEST(Spring, AfterItsSettlingDurationTheResponseStaysWithinTheTolerance) {
    for (Spring spring : {Spring{0.25, 0.86}, Spring{0.38, 0.84}, Spring::withConstants(320, 30)}) {
        double settle = spring.settlingDuration(0.001);
        for (double t = settle; t < settle + 2; t += 0.01) {
            EXPECT_LT(std::abs(spring.displacement(t)), 0.001) << t;
        }
        EXPECT_GE(std::abs(spring.displacement(settle - 0.002)), 0.0009) << "no later than it must";
    }
}

} // namespace
} // namespace obrisk
