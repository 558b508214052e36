/*
 * Edits the overlay state by copying it, changing the copy and storing it whole, so observers see
 * a device change as one step, not three.
 */
#include "App/Studio/Overlay/StudioOverlaySource.h"

namespace obrisk {

Subscription OverlaySwitches::observe(std::function<void()> changed) {
    return state_.observe([changed = std::move(changed)](const OverlayState&) { changed(); });
}

void OverlaySwitches::deviceChanged() {
    change([](OverlayState& state) {
        state.metrics.reset();
        state.loupe.reset();
        state.selectedFinding.reset();
    });
}

void OverlaySwitches::setSliderPosition(double position) {
    change([position](OverlayState& state) { state.sliderPosition = position; });
}

void OverlaySwitches::change(const std::function<void(OverlayState&)>& edit) {
    OverlayState next = state_.get();
    // The edit works on the copy: if it throws, the stored state stays as it was.
    edit(next);
    state_.set(std::move(next));
}

} // namespace obrisk
