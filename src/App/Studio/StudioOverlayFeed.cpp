#include "App/Studio/StudioOverlayFeed.h"

#include "App/Studio/StudioModel.h"
#include "Runtime/Actor.h"

#include <memory>

namespace obrisk {

namespace {

boost::asio::awaitable<void> measure(StudioModel& studio) {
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

StudioOverlayFeed::StudioOverlayFeed(StudioModel& studio, OverlaySwitches& switches, Executor main)
    : studio_(studio), switches_(switches), main_(std::move(main)) {
    switchesWatch_ = switches_.observe([this] { measureIfNeeded(); });
}

OverlayState StudioOverlayFeed::overlayState() const {
    OverlayState state = switches_.overlayState();
    state.metrics = studio_.metrics.get();
    return state;
}

Subscription StudioOverlayFeed::observe(std::function<void()> changed) {
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    auto fromSwitches = std::make_shared<Subscription>(switches_.observe([shared] { (*shared)(); }));
    auto fromMetrics = std::make_shared<Subscription>(
        studio_.metrics.observe([shared](const std::optional<studio::ScreenMetrics>&) { (*shared)(); }));
    return Subscription([fromSwitches, fromMetrics] {
        *fromSwitches = {};
        *fromMetrics = {};
    });
}

void StudioOverlayFeed::deviceChanged() {
    switches_.deviceChanged();
    studio_.deviceChanged();
    measureIfNeeded();
}

void StudioOverlayFeed::measureIfNeeded() {
    OverlayState state = switches_.overlayState();
    if ((state.showsGrid || state.showsRulers) && !studio_.metrics.get()) {
        spawnDetached(main_, measure(studio_), "studio-overlay-metrics");
    }
}

} // namespace obrisk
