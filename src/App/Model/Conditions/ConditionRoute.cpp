#include "App/Model/Conditions/ConditionRoute.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace obrisk {

double ConditionRoute::wrapLongitude(double longitude) {
    if (longitude >= -180 && longitude <= 180) {
        return longitude;
    }
    double wrapped = std::fmod(longitude + 180, 360);
    if (wrapped < 0) {
        wrapped += 360;
    }
    return wrapped - 180;
}

std::vector<ControlRoutePoint> ConditionRoute::circle(Coordinate centre, double degreesPerSecond) {
    const double radius = degreesPerSecond * secondsPerLap / (2 * std::numbers::pi);
    std::vector<ControlRoutePoint> points;
    points.reserve(secondsPerLap + 1);
    for (int i = 0; i <= secondsPerLap; ++i) {
        // The last point is the first again, exactly, so the lap closes.
        double angle = (i % secondsPerLap) * 2 * std::numbers::pi / secondsPerLap;
        points.push_back({std::clamp(centre.latitude + radius * std::sin(angle), -90.0, 90.0),
                          wrapLongitude(centre.longitude + radius * std::cos(angle)),
                          std::int64_t{i} * 1000});
    }
    return points;
}

} // namespace obrisk
