#include "App/Panes/NetworkFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace obrisk {

std::string NetworkFormat::duration(std::optional<double> milliseconds) {
    if (!milliseconds || !std::isfinite(*milliseconds)) {
        return {};
    }
    const double value = *milliseconds;
    if (value >= 1000) {
        char text[400]; // room for the largest double in full
        std::snprintf(text, sizeof text, "%.1f s", value / 1000);
        return text;
    }
    // Far below any real duration; kept in range so the cut toward zero stays defined.
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    const auto whole = value <= lowest ? std::numeric_limits<std::int64_t>::min()
                                       : static_cast<std::int64_t>(std::trunc(value));
    return std::to_string(whole) + " ms";
}

} // namespace obrisk
