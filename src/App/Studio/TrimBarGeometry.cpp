#include "App/Studio/TrimBarGeometry.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

double TrimBarGeometry::span() const {
    double length = end - start;
    return length <= 0.001 ? 0.001 : length;
}

double TrimBarGeometry::position(double t) const {
    return width * (t - start) / span();
}

double TrimBarGeometry::timeAt(double x) const {
    return start + span() * std::clamp(x / std::max(width, 1.0), 0.0, 1.0);
}

TrimRange TrimBarGeometry::dragStart(double x) const {
    double newStart = std::min(end, std::max(start, std::min(trimEnd - minimumKept, timeAt(x))));
    return {newStart, std::max(newStart, std::min(end, trimEnd))};
}

TrimRange TrimBarGeometry::dragEnd(double x) const {
    double newStart = std::min(end, std::max(start, trimStart));
    return {newStart, std::max(newStart, std::min(end, std::max(trimStart + minimumKept, timeAt(x))))};
}

std::optional<bool> TrimBarGeometry::handleAt(double x) const {
    const double reach = handleWidth / 2 + handleReach;
    if (std::abs(x - position(trimEnd)) <= reach) {
        return false;
    }
    if (std::abs(x - position(trimStart)) <= reach) {
        return true;
    }
    return std::nullopt;
}

} // namespace obrisk
