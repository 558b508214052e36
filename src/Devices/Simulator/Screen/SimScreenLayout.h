#pragma once

// Where a simulator's picture goes in its view: the rectangle it is shown in (7 points inside the
// view, fitted to the picture's aspect), the portrait-layout rectangle that is turned into it, the
// turn, and the corner radius. The screen view draws with it and the input view maps touches
// through the same rectangle, so a click lands on the pixel under it.
//
//   SimScreenLayout layout = SimScreenLayout::of({600, 600}, {1179, 2556},
//   ControlOrientation::landscapeLeft); layout.shown;          // 586 × 270.3, centred: the picture as the
//   person sees it layout.layerSize;      // 270.3 × 586: the same rectangle in the device's portrait layout
//   layout.rotation;       // π/2: counter-clockwise with y up (the turn that makes it upright)
//
// Light header. The fit is the shell's picture geometry, so the window chrome and the picture agree.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Contract/ShellGeometry.h"

#include <optional>

namespace obrisk {

using SimSize = ShellSize;
using SimRect = ShellRect;

struct SimScreenLayout {
    static constexpr double inset = 7;
    static constexpr double defaultRadiusFraction = 0.13;

    SimRect shown;
    SimSize layerSize;
    double rotation = 0; // radians, counter-clockwise with the y axis pointing up
    double cornerRadius = 0;

    static SimScreenLayout of(SimSize bounds, SimSize panel, ControlOrientation orientation,
                              std::optional<double> radiusFraction = std::nullopt);
    // The panel as the person sees it: width and height exchanged for the two landscapes.
    static SimSize videoSize(SimSize panel, ControlOrientation orientation);
    static bool isLandscape(ControlOrientation orientation) {
        return orientation == ControlOrientation::landscapeLeft ||
               orientation == ControlOrientation::landscapeRight;
    }
};

} // namespace obrisk
