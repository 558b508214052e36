#pragma once

// The device a capture session serves: its inventory id (the key of the tool's sessions), the
// identifier its tools use (adb serial or simulator UDID), its kind and its name. Light header.

#include "Devices/Contract/DeviceKind.h"

#include <string>

namespace obrisk {

struct NetworkTarget {
    std::string id;
    std::string serial;
    DeviceKind kind = DeviceKind::simulator;
    std::string name;

    bool isAndroid() const noexcept {
        return kind == DeviceKind::androidPhone || kind == DeviceKind::emulator;
    }

    friend bool operator==(const NetworkTarget&, const NetworkTarget&) = default;
};

} // namespace obrisk
