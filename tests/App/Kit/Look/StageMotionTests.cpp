#include "App/Kit/Look/StageMotion.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace StageMotion;

TEST(StageMotion, SpringsComeToRestWhereTheyShouldAndReducedMotionIsLinearIn012) {
    const struct {
        const char* name;
        Spring spring;
        bool reduced;
        double elapsed;
        double low;
        double high;
        bool finished;
    } cases[] = {
        {"not started", gentle, false, 0, 0, 0, false},
        {"gentle, under way", gentle, false, 0.1, 0.2, 0.9, false},
        {"gentle, past its response: near or a little over 1", gentle, false, 0.38, 0.95, 1.05, false},
        {"gentle, at rest within half a second", gentle, false, 0.5, 1, 1, true},
        {"quick, at rest sooner", quick, false, 0.35, 1, 1, true},
        {"quick is ahead of gentle", quick, false, 0.1, 0.45, 0.95, false},
        {"reduced: a third of the way at 0.04 s", gentle, true, 0.04, 1 / 3.0 - 1e-9, 1 / 3.0 + 1e-9, false},
        {"reduced: done at 0.12 s", quick, true, 0.12, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double p = progress(c.spring, c.reduced, c.elapsed);
        EXPECT_GE(p, c.low);
        EXPECT_LE(p, c.high);
        EXPECT_EQ(finished(c.spring, c.reduced, c.elapsed), c.finished);
    }
    EXPECT_LT(progress(gentle, false, 0.1), progress(quick, false, 0.1));
}

TEST(StageMotion, ALayerFadesAndSlidesOrGrowsInAndOnlyFadesUnderReducedMotion) {
    const struct {
        const char* name;
        Transition transition;
        double shown;
        bool reduced;
        Look look;
    } cases[] = {
        {"toolbar from below its band, gone", fromBottom(56), 0, false, {0, 1, 56}},
        {"halfway", fromBottom(56), 0.5, false, {0.5, 1, 28}},
        {"in", fromBottom(56), 1, false, {1, 1, 0}},
        {"action bar from above", fromTop(52), 0, false, {0, 1, -52}},
        {"record pill grows from 0.85", scaled(0.85), 0, false, {0, 0.85, 0}},
        {"and is whole when in", scaled(0.85), 1, false, {1, 1, 0}},
        {"a spring's overshoot keeps the opacity at 1",
         scaled(0.97),
         1.02,
         false,
         {1, 0.97 + 0.03 * 1.02, 0}},
        {"reduced: no slide", fromTop(52), 0.25, true, {0.25, 1, 0}},
        {"reduced: no scale", scaled(0.85), 0.25, true, {0.25, 1, 0}},
        {"plain fade", fade, 0.4, false, {0.4, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Look look = StageMotion::look(c.transition, c.shown, c.reduced);
        EXPECT_DOUBLE_EQ(look.opacity, c.look.opacity);
        EXPECT_DOUBLE_EQ(look.scale, c.look.scale);
        EXPECT_DOUBLE_EQ(look.offset, c.look.offset);
    }
    EXPECT_EQ(pressScale(true, false), 0.96);
    EXPECT_EQ(pressScale(true, true), 1) << "pressed controls do not shrink under reduced motion";
    EXPECT_EQ(pressScale(false, false), 1);
}

} // namespace
} // namespace obrisk
