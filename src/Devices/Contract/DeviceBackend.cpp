#include "Devices/Contract/DeviceBackend.h"

#include <cmath>
#include <cstdio>

namespace obrisk {

std::optional<std::string> LinkState::bitrateLabel() const {
    if (!bitrate) {
        return std::nullopt;
    }
    double megabits = static_cast<double>(*bitrate) / 1'000'000.0;
    char text[64];
    if (megabits == std::floor(megabits)) {
        std::snprintf(text, sizeof text, "%.0f Mbps", megabits);
    } else {
        std::snprintf(text, sizeof text, "%.1f Mbps", megabits);
    }
    return std::string(text);
}

} // namespace obrisk
