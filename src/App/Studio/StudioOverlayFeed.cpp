#include "App/Studio/StudioOverlayFeed.h"

#include "App/Studio/StudioModel.h"
#include "Runtime/Actor.h"

#include <memory>

namespace obrisk {

namespace {

boost::asio::awaitable<void> measureScreen(StudioModel& studio) {
    std::optional<LocatedScreen> screen = studio.locateScreen();
    if (!screen || !screen->videoSize) {
        co_return;
    }
    PictureSize size = screen->videoSize();
    if (size.width > 0 && size.height > 0) {
        co_await studio.refreshMetrics(size.width, size.height);
    }
}

} // namespace

StudioOverlayFeed::StudioOverlayFeed(StudioModel& studio, OverlaySwitches& switches, Executor main,
                                     Measure measure)
    : studio_(studio), switches_(switches), main_(std::move(main)), measure_(std::move(measure)) {
    if (!measure_) {
        measure_ = [&studio] { return measureScreen(studio); };
    }
    const OverlayState state = switches_.overlayState();
    grid_ = state.showsGrid;
    rulers_ = state.showsRulers;
    switchesWatch_ = switches_.observe([this] { switchesChanged(); });
}

OverlayState StudioOverlayFeed::overlayState() const {
    OverlayState state = switches_.overlayState();
    state.metrics = studio_.metrics.get();
    // The audit draws only what its switches in the Access tab show.
    if (studio_.showsFindings.get()) {
        state.findings = studio_.audit.findings.get();
    }
    if (studio_.showsOrder.get()) {
        state.stops = studio_.audit.stops.get();
    }
    state.selectedFinding = studio_.audit.selectedFinding.get();
    return state;
}

Subscription StudioOverlayFeed::observe(std::function<void()> changed) {
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    auto fromSwitches = std::make_shared<Subscription>(switches_.observe([shared] { (*shared)(); }));
    auto fromStudio = std::make_shared<std::vector<Subscription>>();
    auto tell = [shared](const auto&) { (*shared)(); };
    fromStudio->push_back(studio_.metrics.observe(tell));
    fromStudio->push_back(studio_.audit.findings.observe(tell));
    fromStudio->push_back(studio_.audit.stops.observe(tell));
    fromStudio->push_back(studio_.audit.selectedFinding.observe(tell));
    fromStudio->push_back(studio_.showsFindings.observe(tell));
    fromStudio->push_back(studio_.showsOrder.observe(tell));
    return Subscription([fromSwitches, fromStudio] {
        *fromSwitches = {};
        fromStudio->clear();
    });
}

void StudioOverlayFeed::pick(UnitPoint point) {
    studio_.pick(point);
}

void StudioOverlayFeed::deviceChanged() {
    switches_.deviceChanged();
    studio_.deviceChanged();
    const OverlayState state = switches_.overlayState();
    if (state.showsGrid || state.showsRulers) {
        measure();
    }
}

void StudioOverlayFeed::switchesChanged() {
    const OverlayState state = switches_.overlayState();
    const bool switchedOn = (state.showsGrid && !grid_) || (state.showsRulers && !rulers_);
    grid_ = state.showsGrid;
    rulers_ = state.showsRulers;
    if (switchedOn) {
        measure();
    }
}

void StudioOverlayFeed::measure() {
    if (measuring_->running) {
        measuring_->again = true;
        return;
    }
    measuring_->running = true;
    auto run = [](std::shared_ptr<Measuring> measuring, Measure measure) -> boost::asio::awaitable<void> {
        do {
            measuring->again = false;
            try {
                co_await measure();
            } catch (const std::exception&) {
                // The overlays keep their guessed units.
            }
        } while (measuring->again);
        measuring->running = false;
    };
    spawnDetached(main_, run(measuring_, measure_), "studio-overlay-metrics");
}

} // namespace obrisk
