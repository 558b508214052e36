#include "Devices/Simulator/Screen/SimScreenLayout.h"

#include "Devices/Contract/PictureGeometry.h"

#include <algorithm>
#include <numbers>

namespace obrisk {

SimSize SimScreenLayout::videoSize(SimSize panel, ControlOrientation orientation) {
    return isLandscape(orientation) ? SimSize{panel.height, panel.width} : panel;
}

SimScreenLayout SimScreenLayout::of(SimSize bounds, SimSize panel, ControlOrientation orientation,
                                    std::optional<double> radiusFraction) {
    SimScreenLayout layout;
    SimRect r = PictureGeometry::rect(videoSize(panel, orientation), bounds).value_or(SimRect{});
    layout.shown = r;
    layout.layerSize = isLandscape(orientation) ? SimSize{r.height, r.width} : SimSize{r.width, r.height};
    switch (orientation) {
    case ControlOrientation::portrait:
        layout.rotation = 0;
        break;
    case ControlOrientation::landscapeLeft:
        layout.rotation = std::numbers::pi / 2;
        break;
    case ControlOrientation::portraitUpsideDown:
        layout.rotation = std::numbers::pi;
        break;
    case ControlOrientation::landscapeRight:
        layout.rotation = -std::numbers::pi / 2;
        break;
    }
    layout.cornerRadius = std::min(r.width, r.height) * radiusFraction.value_or(defaultRadiusFraction);
    return layout;
}

} // namespace obrisk
