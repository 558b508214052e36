#pragma once

#include <cstdint>
#include <vector>

namespace obrisk {

// Owned bytes as they travel on the emulator's and the UI helper's wires.
using WireBytes = std::vector<std::uint8_t>;

} // namespace obrisk
