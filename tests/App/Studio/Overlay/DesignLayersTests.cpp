/*
 * Checks the layers that show a design picture over the screen and the loupe that enlarges the
 * pixels under the pointer. An OverlayState goes in through update, and the tests read back
 * frames, masks and opacities. The loupe needs a second call, follow, which places it for a
 * pointer and shows or hides it. Animated keys are read in two ways: value gives the target at
 * once, presented gives what is on screen at a given time of the virtual clock.
 */
#include "App/Studio/Overlay/DesignLayers.h"

#include "MotionFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace obrisk {
namespace designLayersTests {

TEST(DesignLayers, TheSliderCutsTheDesignAtTheDividerAndTheOverlaySeesThrough) {
    overlaytest::VirtualMotion motion;
    DesignLayers layers;
    LayerRect screen{0, 0, 300, 600};
    OverlayState state;
    state.design = std::make_shared<RasterImage>(RasterImage::filled(10, 20));
    state.designMode = DesignMode::slider;
    state.sliderPosition = 0.5;
    state.designOpacity = 0.3;
    layers.update(state, screen, motion);
    EXPECT_EQ(layers.picture->maskWidth, 150.0);
    EXPECT_FALSE(layers.divider->hidden);
    // The divider is 1.5 wide and centred on the cut at 300 * 0.5 = 150, so it starts at 150 -
    // 0.75 = 149.25.
    EXPECT_EQ(layers.divider->frame, (LayerRect{149.25, 0, 1.5, 600}));
    // The handle's frame is relative to the divider: 0.75 - 7 = -6.25 across and 600 / 2 - 7 = 293
    // down.
    EXPECT_EQ(layers.handle->frame, (LayerRect{-6.25, 293, 14, 14})) << "centred on the line at half height";
    EXPECT_EQ(layers.root->value(LayerKey::opacity), 1) << "the slider ignores the opacity";

    state.designMode = DesignMode::overlay;
    layers.update(state, screen, motion);
    EXPECT_FALSE(layers.picture->maskWidth);
    EXPECT_TRUE(layers.divider->hidden);
    EXPECT_NEAR(layers.root->value(LayerKey::opacity), 0.3, 1e-6);

    // A removed design fades out as it was and only then lets its picture go.
    motion.advance(1);
    state.design.reset();
    layers.update(state, screen, motion);
    EXPECT_EQ(layers.root->value(LayerKey::opacity), 0);
    EXPECT_TRUE(layers.picture->contents) << "still shown while it fades";
    // Asking for a later time samples the fade without moving the clock, so no timer runs and the
    // picture is still there for the next step.
    EXPECT_GT(layers.root->presented(LayerKey::opacity, motion.now() + 0.05), 0.05);
    motion.advance(0.4);
    EXPECT_FALSE(layers.picture->contents);
}

TEST(LoupeLayer, ShowsSeventeenPixelsAroundThePointerAboveItAndHidesOffTheScreen) {
    overlaytest::VirtualMotion motion;
    LoupeLayer loupe;
    auto picture = std::make_shared<const RasterImage>(RasterImage::filled(1170, 2532));
    OverlayState state;
    state.showsMagnifier = true;
    state.loupe = picture;
    loupe.update(state, motion);
    loupe.follow(UnitPoint{0.5, 0.5}, {200, 400}, picture, motion);
    EXPECT_EQ(loupe.root->value(LayerKey::opacity), 1);
    EXPECT_DOUBLE_EQ(loupe.root->frame.x + LoupeLayer::diameter / 2, 200);
    EXPECT_DOUBLE_EQ(loupe.root->frame.y + LoupeLayer::diameter / 2, 400 - 84);
    // contentsRect is in fractions of the picture, so the same 17 pixels give different widths and
    // heights on a picture that isn't square.
    const LayerRect& part = loupe.picture->contentsRect;
    EXPECT_DOUBLE_EQ(part.width, 17.0 / 1170);
    EXPECT_DOUBLE_EQ(part.height, 17.0 / 2532);
    EXPECT_DOUBLE_EQ(part.x + part.width / 2, 0.5);
    // The centre mark covers one enlarged picture pixel: 17 of them share 132 points, about 7.76
    // each.
    EXPECT_DOUBLE_EQ(loupe.centre->frame.width, 132.0 / 17);

    loupe.follow(std::nullopt, {0, 0}, picture, motion);
    EXPECT_EQ(loupe.root->value(LayerKey::opacity), 0) << "off the screen";
    state.showsMagnifier = false;
    loupe.update(state, motion);
    // The state still holds the loupe picture here; switching the magnifier off is enough to drop
    // the contents.
    EXPECT_FALSE(loupe.picture->contents);
    loupe.follow(UnitPoint{0.5, 0.5}, {200, 400}, nullptr, motion);
    EXPECT_EQ(loupe.root->value(LayerKey::opacity), 0) << "no picture: it stays hidden";
}

// A pick knocks the loupe: from 0.92 back to full size on a bouncy spring that swings past it, and
// not at all under reduced motion.
TEST(LoupeLayer, APickPulsesTheLoupeOnABouncySpringUnlessMotionIsReduced) {
    overlaytest::VirtualMotion motion;
    LoupeLayer loupe;
    EXPECT_TRUE(loupe.root->shadow && loupe.root->shadow->radius == 10 && loupe.root->shadow->offsetY == 4);
    loupe.pulse(motion);
    EXPECT_EQ(loupe.root->value(LayerKey::scale), 1);
    EXPECT_DOUBLE_EQ(loupe.root->presented(LayerKey::scale, motion.now()), 0.92);
    double largest = 0;
    // The overshoot lasts only a moment, so the spring is sampled every 5 ms over half a second
    // and the largest scale is kept.
    for (double t = 0; t < 0.5; t += 0.005) {
        largest = std::max(largest, loupe.root->presented(LayerKey::scale, motion.now() + t));
    }
    EXPECT_GT(largest, 1.01) << "the pulse swings past full size";
    EXPECT_EQ(loupe.root->presented(LayerKey::scale, motion.now() + 2), 1);

    LoupeLayer still;
    motion.reduced = true;
    still.pulse(motion);
    EXPECT_EQ(still.root->animation(LayerKey::scale), nullptr);
}

} // namespace designLayersTests
} // namespace obrisk
