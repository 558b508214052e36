#pragma once

// Two overlays over the device screen, as layers:
// - DesignLayers: the design image compared with the screen, filling it, either see-through at the
//   chosen opacity or cut at a white divider with a round handle that the person drags (the design
//   left of it, the live screen right of it);
// - LoupeLayer: a 132-point round magnifier 84 points above the pointer, showing 17 × 17 pixels of
//   the loupe picture around it without smoothing, its middle pixel outlined; a click gives it a
//   short pulse.
//
//   DesignLayers design;   LoupeLayer loupe;
//   overlay->add(design.root);  ...  overlay->add(loupe.root);     // lowest and topmost
//   design.update(state, screenRect, motion);
//   loupe.follow(unit, pointer, state.loupe, motion);
//
// Main thread only.

#include "App/Studio/Overlay/LayerMotion.h"
#include "App/Studio/Overlay/OverlayLayer.h"
#include "App/Studio/Overlay/OverlayState.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <memory>
#include <optional>

namespace obrisk {

class DesignLayers {
public:
    DesignLayers();

    std::shared_ptr<OverlayLayer> root;
    std::shared_ptr<OverlayLayer> picture;
    std::shared_ptr<OverlayLayer> divider;
    std::shared_ptr<OverlayLayer> handle;

    void update(const OverlayState& state, const LayerRect& rect, LayerMotion::Motion& motion);
};

class LoupeLayer {
public:
    static constexpr double diameter = 132;
    static constexpr double window = 17; // picture pixels across
    static constexpr double lift = 84; // from the pointer up to the loupe's centre

    LoupeLayer();

    std::shared_ptr<OverlayLayer> root;
    std::shared_ptr<OverlayLayer> picture;
    std::shared_ptr<OverlayLayer> centre;

    void update(const OverlayState& state, LayerMotion::Motion& motion);
    // `unit`: the pointer in fractions of the screen (none outside it); `pointer` in the overlay's
    // points; `loupe` the picture magnified (none before the first).
    void follow(std::optional<UnitPoint> unit, std::pair<double, double> pointer,
                const std::shared_ptr<const RasterImage>& loupe, LayerMotion::Motion& motion);
    // From 0.92 of its size back to full on a spring of stiffness 320 and damping 18; nothing
    // under reduced motion.
    void pulse(LayerMotion::Motion& motion);
    static Spring pulseSpring();
};

} // namespace obrisk
