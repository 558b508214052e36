#pragma once

// Keeps the one design overlay view on the shown device's surface: it follows the model's current
// surface (a newly presented surface, a reconnect included, counts as another device and resets
// the Studio's per-device state), hands the overlay each new snapshot of the Studio's state, and
// sends the person's divider drags and loupe picks back to the Studio. Overlays exist only in
// developer mode: with it off the overlay is taken off the surface.
//
//   StudioOverlayHost host(StudioParts::of(model), studio);   // lives as long as the stage
//
// Main thread only.

#include "App/Studio/StudioParts.h"
#include "Runtime/Observable.h"

#include <QPointer>

#include <memory>
#include <vector>

class QWidget;

namespace obrisk {

class StudioOverlaySource;
class StudioOverlayView;

class StudioOverlayHost {
public:
    StudioOverlayHost(StudioParts parts, StudioOverlaySource& studio);
    ~StudioOverlayHost();
    StudioOverlayHost(const StudioOverlayHost&) = delete;
    StudioOverlayHost& operator=(const StudioOverlayHost&) = delete;

    StudioOverlayView* overlay() const;
    QWidget* attachedSurface() const { return surface_; }
    // Reads the model and the Studio again (done on every change they report).
    void update();

private:
    void attach(QWidget* surface);
    StudioOverlayView& overlayView();

    StudioParts parts_;
    StudioOverlaySource& studio_;
    // A surface that goes away takes the overlay inside it along; the next update makes another.
    QPointer<StudioOverlayView> overlay_;
    QPointer<QWidget> surface_;
    bool updating_ = false;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
