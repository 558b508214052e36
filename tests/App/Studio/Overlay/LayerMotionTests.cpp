/*
 * Checks how layers move: the two spring tokens, animating one key, and entering and leaving the
 * layer tree. A change sets the layer's model value at once and adds an animation that presented
 * evaluates for a given time, so the tests compare value with presented as they advance
 * VirtualMotion. Leaving also depends on a timer of that clock, which takes the layer out of its
 * parent after the fade. Reduced motion is switched on the same object, and the tests change it
 * between calls.
 */
#include "App/Studio/Overlay/LayerMotion.h"

#include "MotionFixture.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using LayerMotion::Token;
using overlaytest::VirtualMotion;

TEST(LayerMotionTests, TheTwoSpringsSettleOnTheirTargetAfterTheirSettlingTime) {
    for (Token token : {Token::snappy, Token::gentle}) {
        Spring spring = LayerMotion::spring(token);
        double settle = spring.settlingDuration(LayerMotion::settledWithin);
        EXPECT_GT(settle, 0.3);
        // The other tests advance by a whole second to get past a spring, which works only while
        // both settle in less than that.
        EXPECT_LT(settle, 1.0);
        EXPECT_EQ(spring.progress(0), 0);
        EXPECT_NEAR(spring.progress(settle), 1, 0.001);
        EXPECT_NEAR(spring.progress(settle * 2), 1, 0.001);
    }
    EXPECT_DOUBLE_EQ(LayerMotion::spring(Token::snappy).stiffness(), 320);
    EXPECT_DOUBLE_EQ(LayerMotion::spring(Token::snappy).damping(), 30);
    EXPECT_DOUBLE_EQ(LayerMotion::spring(Token::gentle).stiffness(), 170);
    EXPECT_DOUBLE_EQ(LayerMotion::spring(Token::gentle).damping(), 26);
    // The quicker spring gets further in the same time.
    EXPECT_GT(LayerMotion::spring(Token::snappy).progress(0.05),
              LayerMotion::spring(Token::gentle).progress(0.05));
}

TEST(LayerMotionTests, TheModelValueIsSetAtOnceAndTheScreenSpringsFromWhereItWas) {
    VirtualMotion motion;
    auto layer = OverlayLayer::make();
    layer->setValue(LayerKey::opacity, 0);
    LayerMotion::animate(*layer, LayerKey::opacity, 1, Token::gentle, 0, motion);
    EXPECT_EQ(layer->value(LayerKey::opacity), 1) << "later reads see the final value";
    EXPECT_EQ(layer->presented(LayerKey::opacity, motion.now()), 0)
        << "a layer never shown starts from its model value";
    motion.advance(0.05);
    // The value on screen is kept so that the next change can be compared with it at the same
    // clock time.
    double midway = layer->presented(LayerKey::opacity, motion.now());
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 1);

    // A second change before the first settles starts from the value on screen: no jump.
    LayerMotion::animate(*layer, LayerKey::opacity, 0, Token::snappy, 0, motion);
    EXPECT_DOUBLE_EQ(layer->presented(LayerKey::opacity, motion.now()), midway);
    motion.advance(1);
    // Exact equality holds because the animation is over and the model value is shown, not a
    // spring still creeping towards 0.
    EXPECT_EQ(layer->presented(LayerKey::opacity, motion.now()), 0);
    EXPECT_FALSE(layer->animatingAt(motion.now()));
}

TEST(LayerMotionTests, WithReducedMotionOnlyOpacityFadesAndOtherKeysChangeAtOnce) {
    VirtualMotion motion;
    motion.reduced = true;
    auto layer = OverlayLayer::make();
    LayerMotion::animate(*layer, LayerKey::opacity, 0, Token::snappy, 0, motion);
    const LayerAnimation* fade = layer->animation(LayerKey::opacity);
    ASSERT_TRUE(fade);
    EXPECT_FALSE(fade->spring) << "a plain fade";
    EXPECT_DOUBLE_EQ(fade->duration, 0.12);
    motion.advance(0.06);
    // The fade runs at an even pace from the default opacity 1: 0.06 of 0.12 seconds is half way.
    EXPECT_NEAR(layer->presented(LayerKey::opacity, motion.now()), 0.5, 1e-9);

    // Reduced motion goes off briefly so that a real spring is running on scale; turning it back
    // on then shows that an immediate change removes that spring. strokeEnd has no animation to
    // begin with, so the loop covers both situations.
    motion.reduced = false;
    LayerMotion::animate(*layer, LayerKey::scale, 0.5, Token::snappy, 0, motion);
    ASSERT_TRUE(layer->animation(LayerKey::scale));
    motion.reduced = true;
    for (LayerKey key : {LayerKey::scale, LayerKey::strokeEnd}) {
        LayerMotion::animate(*layer, key, 0.25, Token::gentle, 0, motion);
        EXPECT_EQ(layer->animation(key), nullptr) << "immediate, and a running animation stops";
        EXPECT_EQ(layer->presented(key, motion.now()), 0.25);
    }
}

TEST(LayerMotionTests, ADelayedEnterHoldsTheLayerHiddenAndShrunkUntilItBegins) {
    VirtualMotion motion;
    auto layer = OverlayLayer::make();
    LayerMotion::enter(*layer, 0.2, Token::snappy, motion);
    EXPECT_EQ(layer->value(LayerKey::opacity), 1);
    motion.advance(0.19);
    // The model value is already 1, so without a hold during the delay the layer would flash up in
    // full before its entrance.
    EXPECT_EQ(layer->presented(LayerKey::opacity, motion.now()), 0);
    EXPECT_EQ(layer->presented(LayerKey::scale, motion.now()), LayerMotion::enterScale);
    // This brings the total to 0.25 seconds, 0.05 past the delay, when both keys must have left
    // their starting values.
    motion.advance(0.06);
    EXPECT_GT(layer->presented(LayerKey::opacity, motion.now()), 0);
    EXPECT_GT(layer->presented(LayerKey::scale, motion.now()), LayerMotion::enterScale);
    motion.advance(1);
    EXPECT_EQ(layer->presented(LayerKey::scale, motion.now()), 1);
}

TEST(LayerMotionTests, ALeftLayerGoesAfterItsFadeUnlessItEnteredAgain) {
    for (bool reduced : {false, true}) {
        VirtualMotion motion;
        motion.reduced = reduced;
        auto root = OverlayLayer::make();
        auto gone = OverlayLayer::make();
        auto back = OverlayLayer::make();
        root->add(gone);
        root->add(back);
        LayerMotion::leave(gone, motion);
        LayerMotion::leave(back, motion);
        EXPECT_EQ(gone->animation(LayerKey::opacity)->spring.has_value(), !reduced)
            << "leave is always snappy";
        // At 0.1 seconds the shorter, reduced fade of 0.12 is still running, so the layer enters
        // again before its removal is due in both rounds.
        motion.advance(0.1);
        LayerMotion::enter(*back, 0, Token::gentle, motion);
        // The clock now passes the end of the first fade: 0.13 seconds in all when reduced, 0.4
        // otherwise.
        motion.advance(reduced ? 0.03 : 0.3);
        EXPECT_EQ(root->sublayers(), std::vector<std::shared_ptr<OverlayLayer>>{back}) << reduced;
        EXPECT_EQ(gone->superlayer(), nullptr);
        // No timer is left, so the removal once planned for the returning layer has come due as
        // well and left it in place.
        EXPECT_EQ(motion.pending(), 0u);
    }
}

} // namespace
} // namespace obrisk
