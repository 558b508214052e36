/*
 * Pins down the geometry of a framed screen picture: the canvas size, the scale, and the
 * rectangles and corner radii of body and screen. Each layout comes from one call with the
 * picture's size, a style, the device kind and a flag asking for even canvas sides, so the tests
 * vary these and compare numbers.
 */
#include "App/Studio/CanvasLayout.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(CanvasLayout, TheDefaultFrameOfAnIPhoneScreen) {
    FrameStyle style;
    CanvasLayout layout = CanvasLayout::make({1179, 2556}, style, ControlDeviceKind::iPhone, false);
    EXPECT_NEAR(layout.bezel, 37.728, 1e-9);
    EXPECT_EQ(layout.canvas, (ShellSize{1518, 2895}));
    EXPECT_NEAR(layout.scale, 0.97931, 1e-5);
    // The body is centred: 2 × 144.75 + 1228.50 = 1518. The screen lies one scaled bezel further
    // in, 37.728 × 0.97931 = 36.95, and the two radii differ by the same amount.
    EXPECT_NEAR(layout.body.x, 144.75, 0.01);
    EXPECT_NEAR(layout.body.y, 159.00, 0.01);
    EXPECT_NEAR(layout.body.width, 1228.50, 0.01);
    EXPECT_NEAR(layout.body.height, 2577.01, 0.01);
    EXPECT_NEAR(layout.screen.x, 181.70, 0.01);
    EXPECT_NEAR(layout.screen.y, 195.94, 0.01);
    EXPECT_NEAR(layout.screen.width, 1154.61, 0.01);
    EXPECT_NEAR(layout.screen.height, 2503.11, 0.01);
    EXPECT_NEAR(layout.screenRadius, 150.10, 0.01);
    EXPECT_NEAR(layout.bodyRadius, 187.05, 0.01);
    // Only the odd side changes: 2895 goes up to 2896, while 1518 is even already.
    EXPECT_EQ(CanvasLayout::make({1179, 2556}, style, ControlDeviceKind::iPhone, true).canvas,
              (ShellSize{1518, 2896}));
}

TEST(CanvasLayout, AStoreSizeFixesTheCanvasWhateverTheAspect) {
    FrameStyle style;
    style.aspect = CanvasAspect::landscape;
    style.storeSizeID = "App Store screenshot iPhone 6.9\" 1320x2868";
    for (bool even : {false, true}) {
        CanvasLayout layout = CanvasLayout::make({1179, 2556}, style, ControlDeviceKind::iPhone, even);
        EXPECT_EQ(layout.canvas, (ShellSize{1320, 2868}));
        // One scale serves both directions, and the spare height is split evenly above and below:
        // 2 × 350.33 + 2167.33 = 2868.
        EXPECT_NEAR(layout.scale, 0.82362, 1e-5);
        EXPECT_NEAR(layout.body.x, 143.40, 0.01);
        EXPECT_NEAR(layout.body.y, 350.33, 0.01);
        EXPECT_NEAR(layout.body.width, 1033.20, 0.01);
        EXPECT_NEAR(layout.body.height, 2167.33, 0.01);
    }
    // An odd store size is delivered as it is, even for video.
    style.storeSizeID = "App Store video iPhone preview 886x1920";
    EXPECT_EQ(CanvasLayout::make({1179, 2556}, style, ControlDeviceKind::iPhone, true).canvas,
              (ShellSize{886, 1920}));
    // A size the table no longer has leaves the aspect in charge.
    style.storeSizeID = "App Store screenshot iPhone 7.2\" 1400x3000";
    CanvasLayout wide = CanvasLayout::make({1179, 2556}, style, ControlDeviceKind::iPhone, false);
    // The tolerance leaves room for canvas sides rounded to whole pixels.
    EXPECT_NEAR(wide.canvas.width / wide.canvas.height, 16.0 / 9.0, 1e-3);
}

TEST(CanvasLayout, AspectsBezelsAndTheBareScreen) {
    FrameStyle slimSquare;
    slimSquare.bezel = FrameStyle::Bezel::slim;
    slimSquare.aspect = CanvasAspect::square;
    CanvasLayout square = CanvasLayout::make({1080, 2400}, slimSquare, ControlDeviceKind::emulator, false);
    EXPECT_EQ(square.canvas, (ShellSize{2683, 2683}));
    EXPECT_NEAR(square.screenRadius, 106.93, 0.01);

    FrameStyle bare;
    bare.bezel = FrameStyle::Bezel::none;
    bare.padding = 0;
    CanvasLayout fit = CanvasLayout::make({1080, 2400}, bare, ControlDeviceKind::emulator, false);
    // With no bezel and no padding nothing surrounds the picture, so the canvas is the picture's
    // own size and the values can be compared exactly.
    EXPECT_EQ(fit.canvas, (ShellSize{1080, 2400}));
    EXPECT_EQ(fit.scale, 1);
    EXPECT_EQ(fit.screenRadius, 0);
    EXPECT_EQ(fit.bodyRadius, 0);
    bare.aspect = CanvasAspect::square;
    CanvasLayout squared = CanvasLayout::make({1080, 2400}, bare, ControlDeviceKind::emulator, false);
    EXPECT_EQ(squared.canvas, (ShellSize{2400, 2400}));
    EXPECT_EQ(squared.scale, 1);
    // The longer side sets the square and the picture keeps its size, which leaves (2400 − 1080) /
    // 2 = 660 on either side.
    EXPECT_EQ(squared.screen.x, 660);
    EXPECT_EQ(squared.screenRadius, 0);
}

} // namespace
} // namespace obrisk
