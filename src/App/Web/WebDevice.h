#pragma once

// A device offered to browsers: one that is live in the app's windows. `session` names the live
// session showing it, so a device that reconnected is a different WebDevice from the one a page
// subscribed to.
//
// Light header.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <cstdint>
#include <string>

namespace obrisk {

struct WebDevice {
    std::string id;
    std::string name;
    ControlDeviceKind kind = ControlDeviceKind::simulator;
    std::uint64_t session = 0;

    // Phones in a person's hand, as against simulators and emulators on this machine.
    bool isPhysical() const noexcept {
        return kind == ControlDeviceKind::iPhone || kind == ControlDeviceKind::androidPhone;
    }

    bool operator==(const WebDevice&) const = default;
};

} // namespace obrisk
