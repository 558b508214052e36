#pragma once

// Draws a tree of overlay layers as it looks at one moment (their animations sampled then), and
// draws the rulers' pictures.
//
//   OverlayPainter::paint(painter, *root, motion.now());
//   auto picture = OverlayPainter::ruler(393, 393, 2, false);   // 786 x 36 pixels
//
// Main thread only.

#include "App/Studio/Overlay/OverlayLayer.h"

#include <memory>

class QPainter;

namespace obrisk::OverlayPainter {

void paint(QPainter& painter, const OverlayLayer& layer, double time);
// One ruler band, 18 points thick and `length` long, at `scale` pixels per point: black at 0.62
// with white ticks (rising from the bottom edge, or reaching in from the right one) and labels;
// nothing when no picture of that size can be made.
std::shared_ptr<const RasterImage> ruler(double units, double length, double scale, bool vertical);

} // namespace obrisk::OverlayPainter
