#pragma once

// Where the rulers' ticks and the layout grid's lines fall, and what the rulers' pointer readout
// says and where it sits, in points of the overlay over a screen measured in device units.
//
//   auto ticks = GridGeometry::ticks(393, 393);        // every 10 units, a label every 100
//   auto lines = GridGeometry::lines(393, 8, 393);     // 49 lines, every fourth one major
//   auto text = GridGeometry::readoutText({0.5, 0.5}, metrics);   // "197, 426 pt"
//
// Light header.

#include "App/Studio/Overlay/OverlayLayer.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk::GridGeometry {

inline constexpr double rulerThickness = 18;
inline constexpr double readoutHeight = 18;

struct Tick {
    double position = 0; // from the ruler's start, in points
    double height = 0; // 12 (start and labelled), 8 (every fifth) or 4
    std::optional<std::string> label; // the value in units, on every tenth tick
    bool operator==(const Tick&) const = default;
};

// The ticks of a ruler `units` long drawn over `length` points, in increasing position: the step is
// the first of 1, 2, 5, 10, ... 500 units that spans at least 6 points (else 1000).
std::vector<Tick> ticks(double units, double length);

struct Line {
    double position = 0; // from the start of the axis, in points
    bool major = false; // every fourth line
    bool operator==(const Line&) const = default;
};

// The grid's lines across one axis `units` long over `length` points, one every `step` units,
// none on the edges; nothing unless all three are positive.
std::vector<Line> lines(double units, double step, double length);

// The pointer's place in whole units with the unit: "197, 426 pt".
std::string readoutText(UnitPoint pointer, const studio::ScreenMetrics& metrics);
// The readout's frame inside a screen of `width` by `height` points: 10 points right of and below the
// pointer, pushed back to stay 4 points inside the right and bottom edges.
LayerRect readoutFrame(UnitPoint pointer, double width, double height, const std::string& text);

} // namespace obrisk::GridGeometry
