/*
 * Maps elapsed time to progress and progress to a layer's opacity, scale and offset.
 */
#include "App/Kit/Look/StageMotion.h"

#include <algorithm>

namespace obrisk::StageMotion {

bool finished(Spring spring, bool reducedMotion, double elapsed) {
    if (reducedMotion) {
        return elapsed >= reducedDuration;
    }
    return elapsed >= spring.envelopeDecayed(1000);
}

double progress(Spring spring, bool reducedMotion, double elapsed) {
    // Tested first because the spring only approaches 1; this makes the end exact.
    if (finished(spring, reducedMotion, elapsed)) {
        return 1;
    }
    if (elapsed <= 0) {
        return 0;
    }
    if (reducedMotion) {
        return elapsed / reducedDuration;
    }
    return spring.progress(elapsed);
}

Look look(Transition transition, double shown, bool reducedMotion) {
    Look out{.opacity = std::clamp(shown, 0.0, 1.0)};
    if (!reducedMotion) {
        // Uses the unclamped progress, so overshoot shows: from -56, a progress of 1.02 gives an
        // offset of 1.12.
        out.scale = transition.scaleFrom + (1 - transition.scaleFrom) * shown;
        out.offset = transition.moveFrom * (1 - shown);
    }
    return out;
}

} // namespace obrisk::StageMotion
