#pragma once

// Stills on the window toolkit: a bare screen picture framed in a style (device body, backdrop,
// canvas or store size), and the PNG bytes of a framed picture, opaque or with alpha.
//
//   RasterImage framed = StillFramer::frame(screen, style, ControlDeviceKind::iPhone);
//   std::string bytes = StillFramer::png(framed, stillIsOpaque(style));
//
// Blocking; any thread (the toolkit's painting on images is thread-safe). Throws std::runtime_error.

#include "App/Studio/FrameStyle.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Platform/Image/RasterImage.h"

#include <string>

namespace obrisk::StillFramer {

RasterImage frame(const RasterImage& screen, const FrameStyle& style, ControlDeviceKind kind);
std::string png(const RasterImage& picture, bool opaque);

} // namespace obrisk::StillFramer
