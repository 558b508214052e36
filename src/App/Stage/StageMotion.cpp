/*
 * Turns elapsed time into a progress value, and that into opacity, scale and offset. The end test
 * runs first in progress, so a finished transition reports exactly 1.
 */
#include "App/Stage/StageMotion.h"

#include "App/Stage/TouchMarks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace obrisk::StageMotion {

bool finished(Spring spring, bool reducedMotion, double elapsed) {
    if (reducedMotion) {
        return elapsed >= reducedDuration;
    }
    // The spring's envelope shrinks as exp(-decay * t) and counts as settled at one thousandth:
    // response 0.3 with damping 0.8 gives decay 16.8, so about 0.41.
    const double decay = spring.dampingFraction * 2 * std::numbers::pi / spring.response;
    return elapsed >= std::log(1000.0) / decay;
}

double progress(Spring spring, bool reducedMotion, double elapsed) {
    if (finished(spring, reducedMotion, elapsed)) {
        return 1;
    }
    if (elapsed <= 0) {
        return 0;
    }
    if (reducedMotion) {
        return elapsed / reducedDuration;
    }
    return TouchMarks::springValue(spring.response, spring.dampingFraction, elapsed);
}

Look look(Transition transition, double shown, bool reducedMotion) {
    Look out{.opacity = std::clamp(shown, 0.0, 1.0)};
    if (!reducedMotion) {
        // Unlike opacity, scale and offset follow a value above 1 past their resting place.
        out.scale = transition.scaleFrom + (1 - transition.scaleFrom) * shown;
        out.offset = transition.moveFrom * (1 - shown);
    }
    return out;
}

} // namespace obrisk::StageMotion
