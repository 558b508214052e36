#include "App/Model/Conditions/ConditionRoute.h"

#include "Runtime/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace obrisk {

namespace conditionRouteDetail {

std::optional<double> number(std::string_view text) {
    text = text::trim(text, text::blanks);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace conditionRouteDetail

std::optional<RouteCentre> ConditionRoute::coordinates(std::string_view latitude, std::string_view longitude) {
    auto lat = conditionRouteDetail::number(latitude);
    auto lon = conditionRouteDetail::number(longitude);
    if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180) {
        return std::nullopt;
    }
    return RouteCentre{*lat, *lon};
}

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

std::vector<ControlRoutePoint> ConditionRoute::circle(RouteCentre centre, double degreesPerSecond) {
    const double radius = degreesPerSecond * secondsPerLap / (2 * std::numbers::pi);
    std::vector<ControlRoutePoint> points;
    points.reserve(secondsPerLap + 1);
    for (int i = 0; i <= secondsPerLap; ++i) {
        // The last point is the first again, exactly, so the lap closes.
        double angle = (i % secondsPerLap) * 2 * std::numbers::pi / secondsPerLap;
        points.push_back({std::clamp(centre.latitude + radius * std::sin(angle), -90.0, 90.0),
                          wrapLongitude(centre.longitude + radius * std::cos(angle)), std::int64_t{i} * 1000});
    }
    return points;
}

} // namespace obrisk
