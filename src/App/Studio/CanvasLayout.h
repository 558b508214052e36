#pragma once

// The geometry of one framed picture, in output pixels: the canvas, where the device body and the
// screen go (both centred), their corner radii, and the factor from screen pixels to output pixels.
//
//   CanvasLayout layout = CanvasLayout::make({1179, 2556}, style, ControlDeviceKind::iPhone, false);
//   layout.canvas;    // 1518 × 2895 for the default style
//
// The screen size must not be empty. Plain values.

#include "App/Studio/FrameStyle.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Contract/ShellGeometry.h"

namespace obrisk {

struct CanvasLayout {
    ShellSize canvas;
    ShellRect screen;
    ShellRect body;
    double screenRadius = 0;
    double bodyRadius = 0;
    double scale = 1;
    // The bezel's width in screen pixels (before scaling).
    double bezel = 0;

    // `even`: a canvas of even sides, as video encoders need.
    static CanvasLayout make(ShellSize screen, const FrameStyle& style, ControlDeviceKind kind, bool even);
};

} // namespace obrisk
