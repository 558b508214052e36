#pragma once

// The transparent view laid over the device surface that draws the design overlays over the
// device screen: the layout grid and the rulers with their crosshair, from one overlay snapshot.
// It follows the screen's rectangle (on layout, and by a quarter-second watch while an overlay is
// on), follows the pointer for the rulers, and takes clicks only where an overlay needs them: a
// loupe pick on the screen, and a drag of the design slider's divider (within 10 points of it);
// every other click reaches the device picture below.
//
//   auto* overlay = new StudioOverlayView(motion);
//   overlay->onPick = [&](UnitPoint at) { studio.pick(at); };
//   overlay->attach(surfaceWidget);          // fills it, above its content
//   overlay->setState(studio.overlayState());
//
// Main thread only.

#include "App/Studio/Overlay/AuditLayers.h"
#include "App/Studio/Overlay/DesignLayers.h"
#include "App/Studio/Overlay/MeasureLayers.h"
#include "App/Studio/Overlay/OverlayState.h"
#include "App/Studio/OverlayViews/QtOverlayMotion.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace obrisk {

class StudioOverlayView : public QWidget {
public:
    static constexpr int geometryWatchMilliseconds = 250;
    static constexpr double dividerReach = 10;

    explicit StudioOverlayView(QWidget* parent = nullptr);
    ~StudioOverlayView() override;

    std::function<void(double)> onSlider;
    std::function<void(UnitPoint)> onPick;

    // Lays the view over `surface` (none: detached).
    void attach(QWidget* surface);
    QWidget* surface() const { return surface_; }

    const OverlayState& state() const { return state_; }
    // An equal snapshot changes nothing; another one rebuilds what it changed.
    void setState(const OverlayState& state);

    // Where the device screen lies in this view; null when no screen is found.
    QRectF screenRect() const;
    std::optional<UnitPoint> unit(QPointF point) const;
    // Whether a press at `point` (this view's coordinates) is the overlay's, not the device's.
    bool takesPress(QPointF point) const;

    bool tracksPointer() const { return tracking_; }
    bool watchesGeometry() const { return geometryTimer_.isActive(); }
    const QRectF& drawnRect() const { return drawnRect_; }
    int rebuilds() const { return rebuilds_; }
    GridLayers& grid() { return grid_; }
    AuditLayers& audit() { return audit_; }
    DesignLayers& design() { return design_; }
    LoupeLayer& loupe() { return loupe_; }
    RulerLayers& rulers() { return rulers_; }
    LayerMotion::Motion& motion() { return motion_; }

    // The pointer moved to `point` / left the view (as the device surface reports it).
    void pointerMoved(QPointF point);
    void pointerLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild(const OverlayState& old, bool force);
    void checkGeometry();
    void updateTracking();
    void scheduleFrames();
    bool isOverSurface(QObject* watched) const;

    QtOverlayMotion motion_;
    std::shared_ptr<OverlayLayer> root_ = OverlayLayer::make();
    GridLayers grid_;
    AuditLayers audit_;
    DesignLayers design_;
    LoupeLayer loupe_;
    RulerLayers rulers_;
    OverlayState state_;
    QPointer<QWidget> surface_;
    QRectF drawnRect_;
    bool tracking_ = false;
    bool draggingDivider_ = false;
    QTimer geometryTimer_;
    QTimer frames_;
    std::vector<QPointer<QWidget>> trackedWidgets_;
    int rebuilds_ = 0;
};

} // namespace obrisk
