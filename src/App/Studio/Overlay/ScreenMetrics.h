#pragma once

// The shown device's screen for design work: its picture size in pixels and how many pixels make
// one layout unit (the iOS point, or Android's density-independent pixel). The grid and rulers space
// their lines in these units, the readout shows the pointer in them, and captures store them.
//
//   auto metrics = studio::ScreenMetrics::guess(ControlDeviceKind::androidPhone, 1080, 2400); // 2.625 dp
//   if (auto density = studio::ScreenMetrics::parseAndroidDensity(wmDensityOutput)) {
//       metrics.pixelsPerUnit = *density;        // what the phone reports beats the guess
//   }
//
// The names live in obrisk::studio: the desktop's own screen facts already take ScreenMetrics in
// the app model.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace obrisk::studio {

enum class ScreenUnit : std::uint8_t { dp, pt };

// "dp" or "pt": also the text that labels values on screen.
std::string_view screenUnitName(ScreenUnit unit);

struct ScreenMetrics {
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double pixelsPerUnit = 1;
    ScreenUnit unit = ScreenUnit::pt;

    double unitWidth() const { return static_cast<double>(pixelWidth) / pixelsPerUnit; }
    double unitHeight() const { return static_cast<double>(pixelHeight) / pixelsPerUnit; }

    // A density guessed from the short edge, so a turned picture gives the same answer.
    static ScreenMetrics guess(ControlDeviceKind kind, std::int64_t width, std::int64_t height);
    // Pixels per dp from "wm density" output: an override line wins over the physical one;
    // nothing when no line holds a positive number.
    static std::optional<double> parseAndroidDensity(std::string_view text);

    // {"pixelWidth", "pixelHeight", "pixelsPerUnit", "unit"}, all required when read.
    JSONValue toJSON() const;
    static ScreenMetrics fromJSON(const JSONValue& value);

    bool operator==(const ScreenMetrics&) const = default;
};

} // namespace obrisk::studio
