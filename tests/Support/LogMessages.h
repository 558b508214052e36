#pragma once

// The messages of a device's log lines, in order, for a test to compare with what was written.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <string>
#include <vector>

namespace obrisk {

inline std::vector<std::string> messages(const std::vector<ControlLogLine>& lines) {
    std::vector<std::string> found;
    for (const ControlLogLine& line : lines) {
        found.push_back(line.message);
    }
    return found;
}

} // namespace obrisk
