#pragma once

// One pixel's colour as four 8-bit components (the bytes of a PixelGrid cell, so premultiplied for
// a partly transparent pixel), with the code snippets the design pane copies and its luminance.
//
//   studio::PickedColor colour{255, 128, 0, 255};
//   colour.text(studio::PickedColor::Format::androidHex);   // "#FF8000"
//   colour.luminance();                                     // relative luminance, 0 to 1
//
// Light header.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk::studio {

struct PickedColor {
    enum class Format : std::uint8_t { compose, androidHex, swiftUI, uiColor, nsColor };
    static constexpr std::array<Format, 5> allFormats{Format::compose, Format::androidHex, Format::swiftUI,
                                                      Format::uiColor, Format::nsColor};

    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    bool operator==(const PickedColor&) const = default;

    // The snippet in the format's language; alpha is written where the language needs it.
    std::string text(Format format) const;
    // Relative luminance of the sRGB colour; alpha is ignored.
    double luminance() const;
};

// "Compose", "Android", "SwiftUI", "UIColor", "NSColor": titles and identities of the formats.
std::string_view formatTitle(PickedColor::Format format);
std::optional<PickedColor::Format> formatFromTitle(std::string_view title);

// (L1 + 0.05) / (L2 + 0.05) with L1 the lighter luminance: 1 for equal colours, 21 for black on white.
double contrastRatio(const PickedColor& a, const PickedColor& b);

} // namespace obrisk::studio
