/*
 * Formats a picked colour as code snippets and computes its luminance and contrast. The snippets
 * are built from two component writers, two-digit hex and three-decimal fractions, while contrast
 * goes through luminance, which first undoes the sRGB curve. Titles are looked up by way of
 * formatTitle, so both directions share one table.
 */
#include "App/Studio/Overlay/PickedColor.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace obrisk::studio {

namespace pickedColorDetail {

std::string hexPair(std::uint8_t c) {
    return fmt::format("{:02X}", c);
}

// Always a full stop as the decimal mark: fmt does not follow the locale unless asked.
std::string fraction(std::uint8_t c) {
    return fmt::format("{:.3f}", c / 255.0);
}

double linear(std::uint8_t component) {
    double c = component / 255.0;
    // The sRGB curve is linear near black: component 10 (0.039) takes the division, 11 (0.043) the
    // power.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace pickedColorDetail

std::string PickedColor::text(Format format) const {
    using pickedColorDetail::fraction;
    using pickedColorDetail::hexPair;
    bool opaque = alpha == 255;
    switch (format) {
    case Format::compose:
        // Alpha comes first and is written even when opaque: 255, 128, 0 at alpha 255 gives
        // Color(0xFFFF8000).
        return "Color(0x" + hexPair(alpha) + hexPair(red) + hexPair(green) + hexPair(blue) + ")";
    case Format::androidHex:
        // Alpha leads here too, but only when not opaque: the same orange at alpha 128 gives
        // #80FF8000.
        return "#" + (opaque ? std::string() : hexPair(alpha)) + hexPair(red) + hexPair(green) +
               hexPair(blue);
    case Format::swiftUI:
        return "Color(red: " + fraction(red) + ", green: " + fraction(green) + ", blue: " + fraction(blue) +
               (opaque ? std::string() : ", opacity: " + fraction(alpha)) + ")";
    case Format::uiColor:
        return "UIColor(red: " + fraction(red) + ", green: " + fraction(green) + ", blue: " + fraction(blue) +
               ", alpha: " + fraction(alpha) + ")";
    case Format::nsColor:
        return "NSColor(srgbRed: " + fraction(red) + ", green: " + fraction(green) +
               ", blue: " + fraction(blue) + ", alpha: " + fraction(alpha) + ")";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

double PickedColor::luminance() const {
    using pickedColorDetail::linear;
    // The weights add up to 1, so white gives 1 and black 0.
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

std::string_view formatTitle(PickedColor::Format format) {
    switch (format) {
    case PickedColor::Format::compose:
        return "Compose";
    case PickedColor::Format::androidHex:
        return "Android";
    case PickedColor::Format::swiftUI:
        return "SwiftUI";
    case PickedColor::Format::uiColor:
        return "UIColor";
    case PickedColor::Format::nsColor:
        return "NSColor";
    }
    return {};
}

std::optional<PickedColor::Format> formatFromTitle(std::string_view title) {
    for (PickedColor::Format format : PickedColor::allFormats) {
        // The match is exact, including case.
        if (formatTitle(format) == title) {
            return format;
        }
    }
    return std::nullopt;
}

double contrastRatio(const PickedColor& a, const PickedColor& b) {
    double first = a.luminance();
    double second = b.luminance();
    // Taking the larger on top makes the argument order irrelevant; the 0.05 keeps the divisor
    // above zero for black.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

} // namespace obrisk::studio
