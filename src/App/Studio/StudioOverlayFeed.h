#pragma once

// What the design overlays draw from: the overlays' switches together with the Studio's metrics of
// the shown screen. A device change forgets both sides' per-device state; when the grid or the
// rulers are switched on, and on a device change while one is on, the metrics of the located screen
// are worked out (a task on the main executor), so the measuring overlays get their units without
// waiting for a pane. Other changes of the switches (the opacity slider dragged, say) ask nothing,
// and one measurement runs at a time: one asked for meanwhile runs once after it.
//
//   StudioOverlayFeed feed(StudioModel::shared(), switches, main.executor());
//   StudioOverlayHost host(StudioParts::of(devices), feed);
//
// Main thread only.

#include "App/Studio/Overlay/StudioOverlaySource.h"
#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace obrisk {

class StudioModel;

class StudioOverlayFeed : public StudioOverlaySource {
public:
    // Works out the shown screen's metrics; by default the Studio's for its located screen.
    using Measure = std::function<boost::asio::awaitable<void>()>;
    StudioOverlayFeed(StudioModel& studio, OverlaySwitches& switches, Executor main, Measure measure = {});

    OverlayState overlayState() const override;
    Subscription observe(std::function<void()> changed) override;
    void deviceChanged() override;
    void setSliderPosition(double position) override { switches_.setSliderPosition(position); }
    // A loupe click hands the colour under it to the Studio (and its Design tab).
    void pick(UnitPoint point) override;

private:
    // One measurement at a time, shared with the task running it, which may outlive the feed.
    struct Measuring {
        bool running = false;
        bool again = false;
    };

    void switchesChanged();
    void measure();

    StudioModel& studio_;
    OverlaySwitches& switches_;
    Executor main_;
    Measure measure_;
    std::shared_ptr<Measuring> measuring_ = std::make_shared<Measuring>();
    bool grid_ = false;
    bool rulers_ = false;
    Subscription switchesWatch_;
};

} // namespace obrisk
