#pragma once

// A device's frame made into what an agent receives: PNG or JPEG bytes with their pixel size,
// upright and scaled to a longest edge. A shared surface (the simulator's screen) is read in place,
// a picture that is already upright (an iPhone's decoded frame) as it is.
//
//   ControlImage png = Screenshot::encode(*surface, ControlOrientation::landscapeLeft,
//                                         ControlImageFormat::png, 1000, 1.0);   // throws ControlError
//   ControlImage jpeg = Screenshot::encode(upright.view(), ControlImageFormat::jpeg, 1200, 0.6);
//
// A frame arrives in the device's portrait layout; an orientation's position (portrait 0, landscape
// left 1, upside down 2, landscape right 3) is the number of quarter turns counter-clockwise that
// make it upright. A portrait frame is encoded straight from the locked surface, without a copy.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Simulator/SimPlatform.h"

#include <optional>
#include <utility>

namespace obrisk {

struct Screenshot {
    // Holds the surface's read lock from the format check until the bytes are made.
    static ControlImage encode(SimSurface& surface, ControlOrientation orientation, ControlImageFormat format,
                               std::optional<int> maxEdge, double quality);
    // The same for a picture that is already upright.
    static ControlImage encode(const BGRAView& upright, ControlImageFormat format, std::optional<int> maxEdge,
                               double quality);
    // The size a picture is encoded at: scaled so its longer edge is `maxEdge` when that is at least 1
    // and smaller, each side rounded half away from zero; otherwise its own size.
    static std::pair<std::size_t, std::size_t> encodedSize(std::size_t width, std::size_t height,
                                                           std::optional<int> maxEdge);
    static int quarterTurns(ControlOrientation orientation);
};

} // namespace obrisk
