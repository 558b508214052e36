/*
 * Sets a layer's final value at once and lays an animation over it for the eye. Entering and
 * leaving are built on that, and leaving relies on it: the later check reads the model opacity to
 * learn whether the layer was brought back.
 */
#include "App/Studio/Overlay/LayerMotion.h"

namespace obrisk::LayerMotion {

Spring spring(Token token) {
    return token == Token::snappy ? Spring::withConstants(320, 30) : Spring::withConstants(170, 26);
}

void animate(OverlayLayer& layer, LayerKey key, double value, Token token, double delay, Motion& motion) {
    double now = motion.now();
    // Must be read before setValue, so the animation starts from what is on screen now, even in
    // the middle of an earlier change.
    double start = layer.presented(key, now);
    layer.setValue(key, value);
    bool reduced = motion.reduceMotion();
    if (reduced && key != LayerKey::opacity) {
        // Immediate: nothing may keep moving the old way either.
        layer.removeAnimation(key);
        return;
    }
    LayerAnimation animation;
    animation.from = start;
    animation.to = value;
    animation.fallbackFrom = start;
    animation.begin = now + (delay > 0 ? delay : 0);
    // Only opacity gets this far under reduced motion; with no spring set, the fixed duration
    // applies.
    if (reduced) {
        animation.duration = reducedDuration;
    } else {
        animation.spring = spring(token);
        animation.duration = animation.spring->settlingDuration(settledWithin);
    }
    layer.addAnimation(key, animation);
}

void enter(OverlayLayer& layer, double delay, Token token, Motion& motion) {
    // The starting values are set first so that both changes have a distance to cover.
    layer.setValue(LayerKey::opacity, 0);
    layer.setValue(LayerKey::scale, enterScale);
    animate(layer, LayerKey::opacity, 1, token, delay, motion);
    animate(layer, LayerKey::scale, 1, token, delay, motion);
}

void leave(const std::shared_ptr<OverlayLayer>& layer, Motion& motion) {
    animate(*layer, LayerKey::opacity, 0, Token::snappy, 0, motion);
    double wait = motion.reduceMotion() ? reducedDuration : 0.35;
    // Held until the check: an enter in between brings the opacity back and keeps the layer.
    motion.after(wait, [layer] {
        if (layer->value(LayerKey::opacity) == 0) {
            layer->removeFromSuperlayer();
        }
    });
}

} // namespace obrisk::LayerMotion
