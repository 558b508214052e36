#include "App/Simulator/SimScreenLayout.h"

#include <algorithm>
#include <numbers>

namespace obrisk {

SimSize SimScreenLayout::videoSize(SimSize panel, ControlOrientation orientation) {
    return isLandscape(orientation) ? SimSize{panel.height, panel.width} : panel;
}

SimScreenLayout SimScreenLayout::of(SimSize bounds, SimSize panel, ControlOrientation orientation,
                                    std::optional<double> radiusFraction) {
    SimScreenLayout layout;
    SimRect r{inset, inset, std::max(0.0, bounds.width - 2 * inset),
              std::max(0.0, bounds.height - 2 * inset)};
    SimSize oriented = videoSize(panel, orientation);
    if (oriented.width > 0 && oriented.height > 0 && r.width > 0 && r.height > 0) {
        double scale = std::min(r.width / oriented.width, r.height / oriented.height);
        SimSize fitted{oriented.width * scale, oriented.height * scale};
        r = SimRect{r.centreX() - fitted.width / 2, r.centreY() - fitted.height / 2, fitted.width,
                    fitted.height};
    }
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
