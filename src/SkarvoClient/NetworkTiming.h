#pragma once

// The phases of one captured exchange, each a duration in milliseconds when the runtime reported it.

#include <optional>

namespace obrisk {

struct NetworkTiming {
    std::optional<double> dns;
    std::optional<double> connect;
    std::optional<double> tls;
    std::optional<double> ttfb;
    std::optional<double> download;

    // No phase reported: the detail view draws no timing bars.
    bool isEmpty() const noexcept { return !dns && !connect && !tls && !ttfb && !download; }

    friend bool operator==(const NetworkTiming&, const NetworkTiming&) = default;
};

} // namespace obrisk
