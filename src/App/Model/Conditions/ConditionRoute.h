#pragma once

// The moving location the conditions pane plays: a circle around a centre, travelled once in two
// minutes at walking or driving pace, one point a second. Points are always valid coordinates: a
// circle that crosses the antimeridian wraps its longitudes, and one that would pass a pole stays
// at the pole's latitude.
//
//   auto centre = StateTool::coordinates(tool.latitude.get(), tool.longitude.get());
//   auto points = ConditionRoute::circle(centre.value_or(ConditionRoute::fallbackCentre),
//                                        ConditionRoute::walk);
//
// Light header.

#include "DeviceControl/Protocol/ControlConditions.h"

#include <vector>

namespace obrisk {

// A place on the globe, in degrees.
struct Coordinate {
    double latitude = 0;
    double longitude = 0;

    bool operator==(const Coordinate&) const = default;
};

struct ConditionRoute {
    // Degrees a second.
    static constexpr double walk = 0.00002;
    static constexpr double drive = 0.0002;
    static constexpr Coordinate fallbackCentre{12.9716, 77.5946};
    static constexpr int secondsPerLap = 120;

    // 121 points, one a second, the last closing the circle where the first began.
    static std::vector<ControlRoutePoint> circle(Coordinate centre, double degreesPerSecond);

    // Longitude into -180...180 (values inside are kept as they are).
    static double wrapLongitude(double longitude);
};

} // namespace obrisk
