/*
 * Answers a change in the developer tools, the surface generation or the Studio with the same full
 * pass, update(): find the current surface, move the overlay there, then hand over the Studio's
 * state. The overlay view is made when first needed, and again after a surface has taken it along.
 */
#include "App/Studio/OverlayViews/StudioOverlayHost.h"

#include "App/Kit/WidgetSurface.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panes/PaneStore.h"
#include "App/Studio/Overlay/StudioOverlaySource.h"
#include "App/Studio/OverlayViews/StudioOverlayView.h"

namespace obrisk {

StudioOverlayHost::StudioOverlayHost(StudioParts parts, StudioOverlaySource& studio)
    : parts_(parts), studio_(studio) {
    auto changed = [this](const auto&) { update(); };
    watches_.push_back(PaneStore::of(parts_.panes).showsDeveloperTools.observe(changed));
    watches_.push_back(parts_.shown.surfaceGeneration.observe(changed));
    watches_.push_back(studio_.observe([this] { update(); }));
    update();
}

StudioOverlayHost::~StudioOverlayHost() {
    // Subscriptions end first, so no change can start update() while the overlay is being deleted.
    watches_.clear();
    // The overlay may sit inside a surface that outlives the host.
    delete overlay_.data();
}

StudioOverlayView* StudioOverlayHost::overlay() const {
    return overlay_.data();
}

StudioOverlayView& StudioOverlayHost::overlayView() {
    if (!overlay_) {
        overlay_ = new StudioOverlayView();
        overlay_->onSlider = [studio = &studio_](double position) { studio->setSliderPosition(position); };
        overlay_->onPick = [studio = &studio_](UnitPoint point) { studio->pick(point); };
    }
    return *overlay_;
}

void StudioOverlayHost::update() {
    // The Studio's reset on a surface change reports a change of its own: one pass at a time.
    if (updating_) {
        return;
    }
    updating_ = true;
    if (!parts_.panes.developerMode()) {
        overlayView().attach(nullptr);
        // Forgetting the surface makes the next pass in developer mode attach again and reset the
        // Studio, even on the same surface.
        surface_ = nullptr;
    } else {
        auto* drawn = dynamic_cast<WidgetSurface*>(parts_.shown.currentSurface().get());
        attach(drawn != nullptr ? drawn->widget() : nullptr);
    }
    // Read after attaching, because deviceChanged() may have just reset this state.
    overlayView().setState(studio_.overlayState());
    updating_ = false;
}

void StudioOverlayHost::attach(QWidget* surface) {
    // A recreated overlay has no surface yet, so it must be attached even when the surface is the
    // same.
    if (surface == surface_ && (surface == nullptr || overlayView().surface() == surface)) {
        return;
    }
    surface_ = surface;
    overlayView().attach(surface);
    studio_.deviceChanged();
}

} // namespace obrisk
