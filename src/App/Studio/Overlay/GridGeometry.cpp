/*
 * Pure arithmetic that maps device units to overlay points by the ratio of length to units, for
 * ruler ticks, grid lines and the pointer readout.
 */
#include "App/Studio/Overlay/GridGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace obrisk::GridGeometry {

std::vector<Tick> ticks(double units, double length) {
    std::vector<Tick> out;
    // Written as a negated comparison so that NaN is refused along with zero and negatives.
    if (!(units > 0) || !(length > 0)) {
        return out;
    }
    double pointsPerUnit = length / units;
    double step = 1000;
    for (double candidate : std::array<double, 9>{1, 2, 5, 10, 20, 50, 100, 200, 500}) {
        // At 1 point per unit, steps 1, 2 and 5 span too little and 10 is taken; at 3 points per
        // unit it is 2.
        if (candidate * pointsPerUnit >= 6) {
            step = candidate;
            break;
        }
    }
    out.push_back({0, 12, std::nullopt});
    for (long i = 1;; ++i) {
        // Multiplied from the index rather than summed, so rounding errors do not build up along
        // the ruler.
        double value = step * static_cast<double>(i);
        if (value > units) {
            break;
        }
        Tick tick{length * value / units, 4, std::nullopt};
        if (i % 10 == 0) {
            tick.height = 12;
            tick.label = fmt::format("{:.0f}", value);
        } else if (i % 5 == 0) {
            tick.height = 8;
        }
        out.push_back(std::move(tick));
    }
    return out;
}

std::vector<Line> lines(double units, double step, double length) {
    std::vector<Line> out;
    if (!(units > 0) || !(step > 0) || !(length > 0)) {
        return out;
    }
    for (long k = 1; static_cast<double>(k) * step < units; ++k) {
        out.push_back({length * static_cast<double>(k) * step / units, k % 4 == 0});
    }
    return out;
}

std::string readoutText(UnitPoint pointer, const studio::ScreenMetrics& metrics) {
    // Halves go away from zero, as people round.
    long x = std::lround(metrics.unitWidth() * pointer.x);
    long y = std::lround(metrics.unitHeight() * pointer.y);
    return fmt::format("{}, {} {}", x, y, studio::screenUnitName(metrics.unit));
}

LayerRect readoutFrame(UnitPoint pointer, double width, double height, const std::string& text) {
    // An estimate of 7 points a character plus 12 of padding, without measuring the font: "197,
    // 426 pt" has 11 characters and gets 89.
    double readoutWidth = 7 * static_cast<double>(text.size()) + 12;
    return {std::min(width - readoutWidth - 4, width * pointer.x + 10),
            std::min(height - readoutHeight - 4, height * pointer.y + 10), readoutWidth, readoutHeight};
}

} // namespace obrisk::GridGeometry
