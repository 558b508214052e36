#pragma once

// Where the overlay host takes its snapshots from and sends what the person does on the overlay:
// the Studio's state. `OverlaySwitches` is a plain holder of that state for a Studio that keeps
// no more than the overlays' switches.
//
//   OverlaySwitches switches;
//   switches.change([](OverlayState& state) { state.showsGrid = true; });
//   auto watch = switches.observe([&] { view.setState(switches.overlayState()); });
//
// Main thread only.

#include "App/Studio/Overlay/OverlayState.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Runtime/Observable.h"

#include <functional>

namespace obrisk {

class StudioOverlaySource {
public:
    virtual ~StudioOverlaySource() = default;
    virtual OverlayState overlayState() const = 0;
    // Calls `changed` whenever the snapshot may differ.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;
    // Another device surface is shown: what belonged to the last one (its metrics, its loupe
    // picture, the selected finding) is dropped.
    virtual void deviceChanged() = 0;
    // The person dragged the design slider's divider to this fraction of the screen's width.
    virtual void setSliderPosition(double position) = 0;
    // The person clicked the screen with the loupe on, at these fractions of it.
    virtual void pick(UnitPoint point) = 0;
};

class OverlaySwitches : public StudioOverlaySource {
public:
    OverlayState overlayState() const override { return state_.get(); }
    Subscription observe(std::function<void()> changed) override;
    void deviceChanged() override;
    void setSliderPosition(double position) override;
    void pick(UnitPoint) override { }

    // Changes the snapshot in place; observers hear of it only when it differs.
    void change(const std::function<void(OverlayState&)>& edit);

private:
    Observable<OverlayState> state_{OverlayState{}};
};

} // namespace obrisk
