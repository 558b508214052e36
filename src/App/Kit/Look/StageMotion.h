#pragma once

// How the shell's views move when their state changes: a quick spring (response 0.25 s, damping
// fraction 0.86) for hover, press and small content changes, a gentle one (0.38 s, 0.84) for layout,
// panels and on/off states; with the person's reduce-motion setting on, every animation is linear in
// 0.12 s, moving and scaling become plain fades, and pressed controls do not shrink. A layer that comes
// or goes fades, and may also grow from a smaller scale or slide in from an edge.
//
//   double p = StageMotion::progress(StageMotion::gentle, reduced, elapsed);   // 0 .. ~1, 1 at rest
//   StageMotion::Look look = StageMotion::look(StageMotion::fromTop(56), p, reduced);
//
// Pure functions; light header.

#include "App/Kit/Look/Spring.h"

namespace obrisk::StageMotion {

using Spring = obrisk::Spring;

inline constexpr Spring quick{0.25, 0.86};
inline constexpr Spring gentle{0.38, 0.84};
inline constexpr double reducedDuration = 0.12;

// How far an animation has come `elapsed` seconds after the change: the spring's unit step response
// (it may overshoot 1 a little), or linear over 0.12 s under reduced motion; exactly 1 once at rest.
double progress(Spring spring, bool reducedMotion, double elapsed);
// At rest: the spring's envelope has decayed below a thousandth, or the linear 0.12 s are over.
bool finished(Spring spring, bool reducedMotion, double elapsed);

// How a layer enters and leaves besides fading: grown from `scaleFrom` about its centre, or moved in
// from `moveFrom` points along y (negative: from above).
struct Transition {
    double scaleFrom = 1;
    double moveFrom = 0;
};

inline constexpr Transition fade{};
inline constexpr Transition scaled(double from) {
    return {.scaleFrom = from};
}
// Slides in from `distance` points above (the band under a toolbar) or below.
inline constexpr Transition fromTop(double distance) {
    return {.moveFrom = -distance};
}
inline constexpr Transition fromBottom(double distance) {
    return {.moveFrom = distance};
}

struct Look {
    double opacity = 1;
    double scale = 1;
    double offset = 0; // along y, in points
    bool operator==(const Look&) const = default;
};

// The look of a layer `shown` of the way in (0: gone, 1: fully in). Opacity stays within 0..1 while
// a spring overshoots; reduced motion keeps the scale at 1 and the offset at 0.
Look look(Transition transition, double shown, bool reducedMotion);

// A press shrinks a control to 0.96 about its centre, never under reduced motion.
inline constexpr double pressedScale = 0.96;
inline double pressScale(bool pressed, bool reducedMotion) {
    return pressed && !reducedMotion ? pressedScale : 1.0;
}

} // namespace obrisk::StageMotion
