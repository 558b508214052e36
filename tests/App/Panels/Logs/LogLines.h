#pragma once

// Log lines for the log viewer's tests.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace obrisk::logtest {

inline ControlLogLine line(std::int64_t at, std::string message, std::optional<std::string> process = "Maps",
                           ControlLogLevel level = ControlLogLevel::info) {
    return ControlLogLine{at, level, std::move(process), std::move(message)};
}

} // namespace obrisk::logtest
