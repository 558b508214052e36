#pragma once

// The loopback ports of network capture: where the hub listens, and the range a relay takes its
// port from (lowest first). Light header.

#include <cstdint>

namespace obrisk {

// A closed range of ports, both ends included.
struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    friend bool operator==(const PortRange&, const PortRange&) = default;
};

namespace SkarvoPorts {
inline constexpr std::uint16_t bridge = 8989;
inline constexpr PortRange relays{28989, 29088};
} // namespace SkarvoPorts

} // namespace obrisk
