#pragma once

// What the design overlays draw from: the overlays' switches together with the Studio's metrics of
// the shown screen. A device change forgets both sides' per-device state; whenever the grid or the
// rulers are on without metrics, the metrics of the located screen are worked out (a task on the
// main executor), so the measuring overlays get their units without waiting for a pane.
//
//   StudioOverlayFeed feed(StudioModel::shared(), switches, main.executor());
//   StudioOverlayHost host(StudioParts::of(devices), feed);
//
// Main thread only.

#include "App/Studio/Overlay/StudioOverlaySource.h"
#include "Runtime/Executors.h"

#include <vector>

namespace obrisk {

class StudioModel;

class StudioOverlayFeed : public StudioOverlaySource {
public:
    StudioOverlayFeed(StudioModel& studio, OverlaySwitches& switches, Executor main);

    OverlayState overlayState() const override;
    Subscription observe(std::function<void()> changed) override;
    void deviceChanged() override;
    void setSliderPosition(double position) override { switches_.setSliderPosition(position); }
    // A loupe click hands the colour under it to the Studio (and its Design tab).
    void pick(UnitPoint point) override;

private:
    void measureIfNeeded();

    StudioModel& studio_;
    OverlaySwitches& switches_;
    Executor main_;
    Subscription switchesWatch_;
};

} // namespace obrisk
