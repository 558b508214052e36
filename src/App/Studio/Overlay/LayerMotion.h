#pragma once

// Animated layer changes with two named springs, honouring the reduce-motion setting. The layer's
// model value is always set at once (so geometry and later reads see the final value); the visible
// change is a separate animation from whatever is on screen at that moment, so a second change
// before the first settles carries on from there without a jump.
//
//   LayerMotion::animate(*root, LayerKey::opacity, 1, LayerMotion::Token::gentle, 0, motion);
//   LayerMotion::enter(*badge, 0.05, LayerMotion::Token::snappy, motion);   // fade and grow in
//   LayerMotion::leave(badge, motion);                                      // fade out, then go
//
// With reduce motion on, an opacity change fades linearly over 0.12 s and every other change is
// immediate. Main thread only.

#include "App/Kit/Look/Spring.h"
#include "App/Studio/Overlay/OverlayLayer.h"

#include <functional>
#include <memory>

namespace obrisk::LayerMotion {

enum class Token : std::uint8_t { snappy, gentle };

// snappy: stiffness 320, damping 30 (quick feedback); gentle: 170 and 26 (calmer changes); mass 1.
Spring spring(Token token);
// A change runs until its spring has come to within a thousandth of its target for good.
inline constexpr double settledWithin = 0.001;

inline constexpr double reducedDuration = 0.12;
inline constexpr double enterScale = 0.86;

// The moment, the setting and the main thread's timer the changes are made with.
class Motion {
public:
    virtual ~Motion() = default;
    // Seconds on the continuous clock.
    virtual double now() const = 0;
    virtual bool reduceMotion() const = 0;
    // Runs `work` on the main thread after `seconds`.
    virtual void after(double seconds, std::function<void()> work) = 0;
};

void animate(OverlayLayer& layer, LayerKey key, double value, Token token, double delay, Motion& motion);
void enter(OverlayLayer& layer, double delay, Token token, Motion& motion);
void leave(const std::shared_ptr<OverlayLayer>& layer, Motion& motion);

} // namespace obrisk::LayerMotion
