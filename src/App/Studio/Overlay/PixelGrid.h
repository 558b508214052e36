#pragma once

// A copy of one screen picture as plain sRGB cells, four bytes each (red, green, blue, alpha,
// colours premultiplied by alpha), rows from the top: what the loupe picks colours from and the
// contrast check measures. Pictures up to twice the limit on their longer side keep one cell per
// pixel; longer ones are thinned by a whole stride, without smoothing.
//
//   auto grid = studio::PixelGrid::make(screenshot, std::nullopt, 4096);
//   if (grid) { auto colour = grid->color(0.5, 0.5); }     // the cell under the screen's centre
//
// Light header.

#include "App/Studio/Overlay/PickedColor.h"
#include "Devices/Contract/ShellGeometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace obrisk {
struct RasterImage;
}

namespace obrisk::studio {

struct PixelGrid {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> bytes; // width × height × 4

    // Nothing when the picture cannot be read or the stride leaves a side without cells. `crop`,
    // in picture pixels, is widened to whole pixels; one that misses the picture is ignored.
    // `limit` is at least 1.
    static std::optional<PixelGrid> make(const RasterImage& image, std::optional<ShellRect> crop,
                                         std::int64_t limit);

    // The cell at column `x`, row `y`; nothing outside the grid.
    std::optional<PickedColor> color(std::int64_t x, std::int64_t y) const;
    // The cell at fractions of the width and height (truncated toward zero, 1 reads the last cell).
    std::optional<PickedColor> color(double unitX, double unitY) const;
};

} // namespace obrisk::studio
