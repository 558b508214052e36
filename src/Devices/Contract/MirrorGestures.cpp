#include "Devices/Contract/MirrorGestures.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

std::optional<PinchFingers::Mode> PinchFingers::mode(PointerModifiers modifiers, ScreenFraction point) {
    if (!modifiers.option || modifiers.control || modifiers.command) {
        return std::nullopt;
    }
    if (modifiers.shift) {
        return Mode::pan(1 - 2 * point.x, 1 - 2 * point.y);
    }
    return Mode::mirror();
}

double PinchFingers::clampFinger(double value) {
    if (value <= edgeMargin) {
        return edgeMargin;
    }
    return std::min(value, 1 - edgeMargin);
}

ScreenFraction PinchFingers::second(ScreenFraction first, Mode mode) {
    if (mode.kind == Mode::Kind::pan) {
        return {clampFinger(first.x + mode.dx), clampFinger(first.y + mode.dy)};
    }
    return {clampFinger(1 - first.x), clampFinger(1 - first.y)};
}

std::optional<ScrollMapping::Steps> ScrollMapping::Notches::take(double dx, double dy, bool precise) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        return std::nullopt;
    }
    double scale = precise ? 4 : 120;
    double a = dx * scale + x;
    double b = dy * scale + y;
    double wholeA = std::trunc(a);
    double wholeB = std::trunc(b);
    x = a - wholeA;
    y = b - wholeB;
    auto limit = [](double v) { return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)); };
    Steps steps{limit(wholeA), limit(wholeB)};
    if (steps.x == 0 && steps.y == 0) {
        return std::nullopt;
    }
    return steps;
}

} // namespace obrisk
