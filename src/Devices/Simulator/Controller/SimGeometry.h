#pragma once

// Pure rules several simulator operations share: which orientations are sideways, the interface
// orientation a measured screen root implies, a panel's size as shown, and the privacy services
// behind the permission names agents use.
//
//   ControlOrientation shown = SimGeometry::interface({852, 393}, ControlOrientation::portrait);
//   std::optional<std::string> service = SimGeometry::tccService("camera");   // "kTCCServiceCamera"
//
// No state, no input or output. Light header.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Simulator/Screen/SimScreenLayout.h"

#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

struct SimGeometry {
    static bool isSideways(ControlOrientation orientation) noexcept {
        return orientation == ControlOrientation::landscapeLeft ||
               orientation == ControlOrientation::landscapeRight;
    }
    // The orientation of a screen root of this size (points) when `requested` was last asked for:
    // the requested one when it is of the root's family (wide or upright), else that family's usual
    // one. A root without a positive size tells nothing: the requested orientation.
    static ControlOrientation interface(SimSize rootSize, ControlOrientation requested) noexcept;
    // A panel given in portrait terms as it is shown in `orientation`.
    static SimSize displaySize(SimSize panel, ControlOrientation orientation) noexcept;
    // The simulator's privacy service for an agent's permission name (exact match), or nothing.
    static std::optional<std::string> tccService(std::string_view permission);
};

} // namespace obrisk
