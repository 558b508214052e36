#include "App/Studio/Overlay/LayerMotion.h"

#include <cmath>

namespace obrisk::LayerMotion {

namespace {

// How far from the target (1 at the start) a spring released from rest is after `t` seconds.
double displacement(const Spring& s, double t) {
    double omega = std::sqrt(s.stiffness / s.mass);
    double zeta = s.damping / (2 * std::sqrt(s.stiffness * s.mass));
    if (zeta < 1) {
        double damped = omega * std::sqrt(1 - zeta * zeta);
        return std::exp(-zeta * omega * t) *
               (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
    }
    if (zeta == 1) {
        return std::exp(-omega * t) * (1 + omega * t);
    }
    double root = std::sqrt(zeta * zeta - 1);
    double r1 = -omega * (zeta - root);
    double r2 = -omega * (zeta + root);
    return (r2 * std::exp(r1 * t) - r1 * std::exp(r2 * t)) / (r2 - r1);
}

} // namespace

Spring spring(Token token) {
    return token == Token::snappy ? Spring{320, 30, 1} : Spring{170, 26, 1};
}

double settlingDuration(const Spring& s) {
    constexpr double step = 0.001;
    constexpr double limit = 10;
    double last = 0;
    for (double t = 0; t <= limit; t += step) {
        if (std::abs(displacement(s, t)) >= 0.001) {
            last = t;
        }
    }
    return last + step;
}

double springProgress(const Spring& s, double seconds) {
    return seconds <= 0 ? 0 : 1 - displacement(s, seconds);
}

void animate(OverlayLayer& layer, LayerKey key, double value, Token token, double delay, Motion& motion) {
    double now = motion.now();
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
    if (reduced) {
        animation.duration = reducedDuration;
    } else {
        Spring timing = spring(token);
        animation.spring = std::pair{timing.stiffness, timing.damping};
        animation.duration = settlingDuration(timing);
    }
    layer.addAnimation(key, animation);
}

void enter(OverlayLayer& layer, double delay, Token token, Motion& motion) {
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
