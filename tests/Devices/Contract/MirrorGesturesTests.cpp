#include "Devices/Contract/MirrorGestures.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace obrisk {
namespace {

using PinchFingers::Mode;

TEST(PinchFingers, OptionAloneMirrorsAndWithShiftPansFromTheMirroredPoint) {
    ScreenFraction at{0.3, 0.4};
    EXPECT_EQ(PinchFingers::mode({.option = true}, at), Mode::mirror());
    std::optional<Mode> pan = PinchFingers::mode({.shift = true, .option = true}, at);
    ASSERT_TRUE(pan);
    EXPECT_EQ(pan->kind, Mode::Kind::pan);
    EXPECT_NEAR(pan->dx, 0.4, 1e-12);
    EXPECT_NEAR(pan->dy, 0.2, 1e-12);
    EXPECT_FALSE(PinchFingers::mode({.option = true, .command = true}, at));
    EXPECT_FALSE(PinchFingers::mode({.control = true, .option = true}, at));
    EXPECT_FALSE(PinchFingers::mode({.shift = true}, at));
}

TEST(PinchFingers, TheSecondFingerStaysInsideTheScreen) {
    struct Case {
        ScreenFraction first;
        Mode mode;
        ScreenFraction expected;
    };
    const Case cases[] = {
        {{0.3, 0.4}, Mode::mirror(), {0.7, 0.6}},
        {{0.01, 0.99}, Mode::mirror(), {0.98, 0.02}},
        {{0.5, 0.5}, Mode::pan(0.4, 0.2), {0.9, 0.7}},
        {{0.7, 0.9}, Mode::pan(0.4, 0.2), {0.98, 0.98}},
    };
    for (const Case& c : cases) {
        ScreenFraction second = PinchFingers::second(c.first, c.mode);
        EXPECT_NEAR(second.x, c.expected.x, 1e-12);
        EXPECT_NEAR(second.y, c.expected.y, 1e-12);
    }
}

TEST(ScrollMapping, WholeStepsAreSentAndFractionsCarriedToTheNextEvent) {
    ScrollMapping::Notches notches;
    EXPECT_FALSE(notches.take(0.1, 0.1, true));
    EXPECT_FALSE(notches.take(0.1, 0.1, true));
    EXPECT_EQ(notches.take(0.1, 0.1, true), (ScrollMapping::Steps{1, 1}));
    EXPECT_NEAR(notches.x, 0.2, 1e-9);
    EXPECT_NEAR(notches.y, 0.2, 1e-9);

    struct Case {
        double dx, dy;
        bool precise;
        ScrollMapping::Steps expected;
    };
    const Case cases[] = {
        {0, -1.5, false, {0, -180}},
        {0, 300, false, {0, 32767}},
        {0, -300, false, {0, -32768}},
        {0.1, 0, false, {12, 0}},
    };
    for (const Case& c : cases) {
        ScrollMapping::Notches fresh;
        EXPECT_EQ(fresh.take(c.dx, c.dy, c.precise), c.expected);
        EXPECT_NEAR(fresh.y, 0, 1e-9);
    }
}

TEST(ScrollMapping, ANonFiniteDeltaSendsNothingAndKeepsTheRemainder) {
    ScrollMapping::Notches notches{0.5, -0.25};
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_FALSE(notches.take(bad, 1, false));
        EXPECT_FALSE(notches.take(1, bad, false));
        EXPECT_EQ(notches, (ScrollMapping::Notches{0.5, -0.25}));
    }
}

} // namespace
} // namespace obrisk
