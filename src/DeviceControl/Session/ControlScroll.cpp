#include "DeviceControl/Session/ControlScroll.h"

#include <algorithm>

namespace obrisk {

namespace {

constexpr int swipeSteps = 12;
constexpr std::int64_t swipeMilliseconds = 200;

double keptFromEdges(double value) {
    return std::clamp(value, 0.08, 0.92);
}

} // namespace

ControlGesture ControlScroll::gesture(UnitRect region) const {
    double cx = region.x + region.width * 0.5;
    double cy = region.y + region.height * 0.5;
    double half = distance * 0.5;
    double dx = region.width * half;
    double dy = region.height * half;
    UnitPoint start{cx, cy};
    UnitPoint end{cx, cy};
    switch (direction) {
    case Direction::up:
        start.y = cy - dy;
        end.y = cy + dy;
        break;
    case Direction::down:
        start.y = cy + dy;
        end.y = cy - dy;
        break;
    case Direction::left:
        start.x = cx - dx;
        end.x = cx + dx;
        break;
    case Direction::right:
        start.x = cx + dx;
        end.x = cx - dx;
        break;
    }
    start = {keptFromEdges(start.x), keptFromEdges(start.y)};
    end = {keptFromEdges(end.x), keptFromEdges(end.y)};
    return ControlGesture::swipe(start, end, swipeMilliseconds, swipeSteps);
}

} // namespace obrisk
