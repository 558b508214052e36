#pragma once

// Readable failure messages for the shell's geometry.

#include "Devices/Contract/ShellGeometry.h"

#include <ostream>

namespace obrisk {

inline void PrintTo(const ShellRect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
inline void PrintTo(const ShellSize& s, std::ostream* os) {
    *os << s.width << " x " << s.height;
}
inline void PrintTo(const ShellPoint& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

} // namespace obrisk
