#pragma once

// The two measuring overlays over the device screen, as layers: the layout grid in the device's
// units (every fourth line stronger) and the rulers along the top and left edges with a crosshair
// and a readout of the pointer's place. Both fade in and out as a whole and keep their last
// drawing while hidden; they are rebuilt only when what they depend on changed (`force`), never
// while the pointer moves.
//
//   GridLayers grid;   RulerLayers rulers(drawRuler);
//   overlay->add(grid.root);   overlay->add(rulers.root);
//   grid.update(state, screenRect, true, motion);
//   rulers.update(state, screenRect, 2, true, motion);
//   rulers.follow(UnitPoint{0.5, 0.5}, screenRect, state.metrics, motion.now());
//
// Main thread only.

#include "App/Studio/Overlay/LayerMotion.h"
#include "App/Studio/Overlay/OverlayState.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

// The system pink the grid and the crosshair are drawn in.
inline constexpr LayerColor overlayPink{1.0, 0.176, 0.333, 1};

class GridLayers {
public:
    GridLayers();

    std::shared_ptr<OverlayLayer> root;
    std::shared_ptr<OverlayLayer> minor; // pink at 0.18, 0.5 wide
    std::shared_ptr<OverlayLayer> major; // pink at 0.42, 0.75 wide

    void update(const OverlayState& state, const LayerRect& rect, bool force, LayerMotion::Motion& motion);
};

class RulerLayers {
public:
    // Draws one ruler picture `length` points long (horizontal, or vertical) at `scale` pixels per
    // point; nothing when no picture of that size can be made.
    using Draw = std::function<std::shared_ptr<const RasterImage>(double units, double length, double scale,
                                                                  bool vertical)>;

    explicit RulerLayers(Draw draw);

    std::shared_ptr<OverlayLayer> root;
    std::shared_ptr<OverlayLayer> top;
    std::shared_ptr<OverlayLayer> left;
    std::shared_ptr<OverlayLayer> crossX;
    std::shared_ptr<OverlayLayer> crossY;
    std::shared_ptr<OverlayLayer> readout;

    void update(const OverlayState& state, const LayerRect& rect, double scale, bool force,
                LayerMotion::Motion& motion);
    // Moves the crosshair and the readout to the pointer (none: off the screen), at once; shown only
    // while the rulers are on and the metrics are known.
    void follow(std::optional<UnitPoint> pointer, const LayerRect& rect,
                const std::optional<studio::ScreenMetrics>& metrics);
    // The pointer left the view.
    void hideCrosshair();

private:
    Draw draw_;
};

} // namespace obrisk
