#pragma once

// The window's own screenshot of a simulator: a copied frame turned upright, and made into an opaque
// picture.
//
//   SimFrameImage upright = SimImage::orient(frame, orientation);     // throws BackendFailure
//   RasterImage picture = SimImage::raster(std::move(upright));
//
// A frame arrives in the device's portrait layout; an orientation's position (portrait 0, landscape
// left 1, upside down 2, landscape right 3) is the number of quarter turns counter-clockwise that
// make it upright.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Platform/Image/RasterImage.h"

namespace obrisk {

struct SimImage {
    // The captured frame turned upright; throws BackendFailure unavailable when it cannot be turned.
    static SimFrameImage orient(const SimFrameImage& frame, ControlOrientation orientation);
    // The frame as an opaque picture (blue first): the shared screen leaves its fourth byte unspecified.
    static RasterImage raster(SimFrameImage frame);
};

} // namespace obrisk
