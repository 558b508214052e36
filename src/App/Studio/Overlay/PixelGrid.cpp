/*
 * Samples a picture into a grid of premultiplied 8-bit sRGB cells and reads colours back out of
 * it. make() clips the crop, derives one stride for both axes, converts the picture if its format
 * or colour space needs it, then copies one source pixel per cell. Lookups by fraction are turned
 * into a column and row and passed to the integer lookup, which does the bounds check.
 */
#include "App/Studio/Overlay/PixelGrid.h"

#include "Devices/Common/Screenshots.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Image/RasterImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace obrisk::studio {

namespace pixelGridDetail {

struct Area {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Rounds the crop outwards and clips it to the picture: x 10.4 with width 5.2 spans 10 to 16, so 6
// pixels. A crop that is not finite, or has no area left after clipping, yields the whole picture.
Area cropArea(const RasterImage& image, const std::optional<ShellRect>& crop) {
    Area whole{0, 0, image.width, image.height};
    if (!crop || !std::isfinite(crop->x) || !std::isfinite(crop->y) || !std::isfinite(crop->width) ||
        !std::isfinite(crop->height)) {
        return whole;
    }
    // Taking the smaller and larger edge lets a crop with negative width or height work like its
    // mirrored twin.
    double left = std::floor(std::min(crop->x, crop->x + crop->width));
    double top = std::floor(std::min(crop->y, crop->y + crop->height));
    double right = std::ceil(std::max(crop->x, crop->x + crop->width));
    double bottom = std::ceil(std::max(crop->y, crop->y + crop->height));
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    right = std::min(right, static_cast<double>(image.width));
    bottom = std::min(bottom, static_cast<double>(image.height));
    if (!(right > left) || !(bottom > top)) {
        return whole;
    }
    return {static_cast<std::int64_t>(left), static_cast<std::int64_t>(top),
            static_cast<std::int64_t>(right - left), static_cast<std::int64_t>(bottom - top)};
}

std::uint8_t alphaAt(const RasterImage& image, std::int64_t x, std::int64_t y) {
    const std::uint8_t* pixel =
        image.row(static_cast<int>(y)) + x * static_cast<std::int64_t>(bytesPerPixel(image.format));
    if (image.format == PixelFormat::rgba16) {
        std::uint16_t wide = 0;
        std::memcpy(&wide, pixel + 6, sizeof wide);
        // Scales 16 bits to 8 with rounding: 65535 is 255 × 257, so it gives 255, and 32896 gives
        // 128.
        return static_cast<std::uint8_t>((wide + 128) / 257);
    }
    return pixel[3];
}

} // namespace pixelGridDetail

std::optional<PixelGrid> PixelGrid::make(const RasterImage& image, std::optional<ShellRect> crop,
                                         std::int64_t limit) {
    if (!image.isValid() || limit < 1) {
        return std::nullopt;
    }
    pixelGridDetail::Area area = pixelGridDetail::cropArea(image, crop);
    // Whole division, so the limit is not a hard cap: with limit 4096 a side of 8191 keeps stride
    // 1, 8192 gets stride 2, and 12000 ends up as 6000 cells.
    std::int64_t stride = std::max(area.width, area.height) / limit;
    if (stride < 2) {
        stride = 1;
    }
    PixelGrid grid;
    grid.width = area.width / stride;
    grid.height = area.height / stride;
    // A very thin picture can lose a side: 1 × 10000 at limit 4096 has stride 2, and 1 / 2 leaves
    // no columns.
    if (grid.width <= 0 || grid.height <= 0) {
        return std::nullopt;
    }
    // 8-bit sRGB pictures (the screens' own) are read as they are; wide-gamut and 16-bit ones are
    // converted to 8-bit sRGB first. One source pixel per cell: no smoothing, so a picked colour
    // is a colour the screen really shows.
    bool direct = image.colorSpace == ColorSpace::sRGB && image.format != PixelFormat::rgba16;
    BGRAImage converted;
    if (!direct) {
        converted = Screenshots::eightBit(image);
    }
    // Converted pixels are in BGRA order whatever the source was, so the red and blue offsets
    // depend on both the route and the format.
    bool blueFirst = !direct || image.format == PixelFormat::bgra8;
    std::vector<std::int64_t> columns(static_cast<std::size_t>(grid.width));
    for (std::int64_t column = 0; column < grid.width; ++column) {
        // Picks the pixel at the middle of each cell's span: 10 pixels over 5 cells reads 1, 3, 5,
        // 7, 9. At stride 1 it gives the column itself. Worked out once, as the columns are the
        // same for each row.
        columns[static_cast<std::size_t>(column)] =
            area.x + std::min(area.width - 1, (2 * column + 1) * area.width / (2 * grid.width));
    }
    grid.bytes.assign(static_cast<std::size_t>(grid.width * grid.height * 4), 0);
    for (std::int64_t row = 0; row < grid.height; ++row) {
        std::int64_t y = area.y + std::min(area.height - 1, (2 * row + 1) * area.height / (2 * grid.height));
        const std::uint8_t* source =
            direct ? image.row(static_cast<int>(y))
                   : converted.pixels.data() + static_cast<std::size_t>(y) * converted.width * 4;
        std::uint8_t* target = grid.bytes.data() + static_cast<std::size_t>(row * grid.width * 4);
        for (std::int64_t column = 0; column < grid.width; ++column) {
            std::int64_t x = columns[static_cast<std::size_t>(column)];
            const std::uint8_t* pixel = source + x * 4;
            // On the converted route the colours come from the converted copy but alpha from the
            // original picture, so both must be addressed with the same x and y.
            std::uint8_t alpha = direct ? pixel[3] : pixelGridDetail::alphaAt(image, x, y);
            std::uint8_t red = pixel[blueFirst ? 2 : 0];
            std::uint8_t green = pixel[1];
            std::uint8_t blue = pixel[blueFirst ? 0 : 2];
            std::uint8_t* cell = target + column * 4;
            if (alpha == 255) {
                cell[0] = red;
                cell[1] = green;
                cell[2] = blue;
            } else {
                auto premultiplied = [alpha](std::uint8_t c) {
                    // Adding 127 before the division rounds to the nearest value: 200 at alpha 128
                    // gives 100.
                    return static_cast<std::uint8_t>((c * alpha + 127) / 255);
                };
                cell[0] = premultiplied(red);
                cell[1] = premultiplied(green);
                cell[2] = premultiplied(blue);
            }
            cell[3] = alpha;
        }
    }
    return grid;
}

std::optional<PickedColor> PixelGrid::color(std::int64_t x, std::int64_t y) const {
    if (x < 0 || x >= width || y < 0 || y >= height) {
        return std::nullopt;
    }
    const std::uint8_t* cell = bytes.data() + static_cast<std::size_t>((y * width + x) * 4);
    return PickedColor{cell[0], cell[1], cell[2], cell[3]};
}

std::optional<PickedColor> PixelGrid::color(double unitX, double unitY) const {
    auto cell = [](double fraction, std::int64_t size) {
        double scaled = std::trunc(fraction * static_cast<double>(size));
        // Written as a negated range test so that NaN fails it too; converting such a value to an
        // integer would be undefined. The -1 makes the integer lookup return nothing.
        if (!(scaled > -9e15 && scaled < 9e15)) {
            return std::int64_t{-1};
        }
        // In 1000 columns, 1.0 scales to 1000 and is clamped to 999. Only the upper end is
        // clamped: -0.01 becomes -10 and finds no cell.
        return std::min(static_cast<std::int64_t>(scaled), size - 1);
    };
    return color(cell(unitX, width), cell(unitY, height));
}

} // namespace obrisk::studio
