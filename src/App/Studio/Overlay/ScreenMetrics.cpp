/*
 * Works out how many pixels make one layout unit, either guessed from the device kind and picture
 * size or read from a phone's density report, and carries the result to and from JSON. The two
 * routes are independent: a caller starts from the guess and may overwrite pixelsPerUnit with the
 * parsed density. Bad report text yields nothing, while an unknown unit in JSON throws.
 */
#include "App/Studio/Overlay/ScreenMetrics.h"

#include "Runtime/JSONCoding.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace obrisk::studio {

namespace {

// The whole text as one finite number, or nothing.
std::optional<double> number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "420dpi", and the finite check refuses "inf" and
    // "nan", which from_chars itself accepts.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string_view screenUnitName(ScreenUnit unit) {
    return unit == ScreenUnit::dp ? "dp" : "pt";
}

ScreenMetrics ScreenMetrics::guess(ControlDeviceKind kind, std::int64_t width, std::int64_t height) {
    std::int64_t shortEdge = std::min(width, height);
    ScreenMetrics metrics{.pixelWidth = width, .pixelHeight = height};
    if (kind == ControlDeviceKind::simulator || kind == ControlDeviceKind::iPhone) {
        metrics.unit = ScreenUnit::pt;
        // 1170 x 2532 has a short edge of 1170 and gets 3; short edges of 750 and 1640 both fall
        // outside the band and get 2.
        metrics.pixelsPerUnit = shortEdge >= 829 && shortEdge <= 1487 ? 3 : 2;
    } else {
        metrics.unit = ScreenUnit::dp;
        metrics.pixelsPerUnit = shortEdge >= 1440   ? 3.5
                                : shortEdge >= 1080 ? 2.625
                                : shortEdge >= 720  ? 2
                                                    : 1.5;
    }
    return metrics;
}

std::optional<double> ScreenMetrics::parseAndroidDensity(std::string_view text) {
    std::optional<double> first;
    for (std::string_view line : text::nonEmptyPieces(text, '\n')) {
        std::vector<std::string_view> parts = text::nonEmptyPieces(line, ':');
        // "Physical density: 420" splits into a label and a value; a line with any other number of
        // pieces is skipped, not treated as an error.
        if (parts.size() != 2) {
            continue;
        }
        std::optional<double> value = number(text::trim(parts[1], text::blanks));
        if (!value || *value <= 0) {
            continue;
        }
        std::string label(parts[0]);
        std::transform(label.begin(), label.end(), label.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // An override ends the search wherever its line stands, so 420 physical followed by 480
        // override gives 480 / 160 = 3.
        if (label.find("override") != std::string::npos) {
            return *value / 160;
        }
        // Without an override the first usable line decides, and later ones are ignored.
        if (!first) {
            first = *value;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    return *first / 160;
}

JSONValue ScreenMetrics::toJSON() const {
    return JSONValue(JSONObject{{"pixelWidth", pixelWidth},
                                {"pixelHeight", pixelHeight},
                                {"pixelsPerUnit", pixelsPerUnit},
                                {"unit", std::string(screenUnitName(unit))}});
}

ScreenMetrics ScreenMetrics::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    ScreenMetrics metrics{.pixelWidth = reader.integer("pixelWidth"),
                          .pixelHeight = reader.integer("pixelHeight"),
                          .pixelsPerUnit = reader.number("pixelsPerUnit")};
    std::string unit = reader.string("unit");
    if (unit == "dp") {
        metrics.unit = ScreenUnit::dp;
    } else if (unit == "pt") {
        metrics.unit = ScreenUnit::pt;
    } else {
        throw JSONDecodeError("unit: expected \"dp\" or \"pt\"");
    }
    return metrics;
}

} // namespace obrisk::studio
