/*
 * Checks the colour picker's values from picture to text. PixelGrid turns a RasterImage,
 * optionally cropped, into red-first 8-bit cells with premultiplied alpha, thinning out large
 * pictures by a whole stride. Its color lookups return a PickedColor, or nothing outside the grid,
 * and PickedColor formats itself as code snippets and gives luminance and contrast. Small
 * synthetic pictures, whose pixel values encode their own coordinates, make a wrong offset or
 * channel order show up in the result.
 */
#include "App/Studio/Overlay/PickedColor.h"
#include "App/Studio/Overlay/PixelGrid.h"
#include "Platform/Image/RasterImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace obrisk::studio {
namespace pickedColorTests {

using Format = PickedColor::Format;

TEST(PickedColor, SnippetsForOpaqueAndTranslucentColours) {
    struct Case {
        PickedColor colour;
        std::vector<std::string> texts; // in the order of allFormats
    };
    // Alpha comes first in the hex forms. An opaque colour drops it from the Android and SwiftUI
    // texts, while Compose, UIColor and NSColor keep it. Components are value / 255 to three
    // places, so 128 gives 0.502 and 171 gives 0.671. With alpha 0 the other channels are still
    // written out.
    const std::vector<Case> cases{
        {{255, 128, 0, 255},
         {"Color(0xFFFF8000)", "#FF8000", "Color(red: 1.000, green: 0.502, blue: 0.000)",
          "UIColor(red: 1.000, green: 0.502, blue: 0.000, alpha: 1.000)",
          "NSColor(srgbRed: 1.000, green: 0.502, blue: 0.000, alpha: 1.000)"}},
        {{255, 128, 0, 128},
         {"Color(0x80FF8000)", "#80FF8000", "Color(red: 1.000, green: 0.502, blue: 0.000, opacity: 0.502)",
          "UIColor(red: 1.000, green: 0.502, blue: 0.000, alpha: 0.502)",
          "NSColor(srgbRed: 1.000, green: 0.502, blue: 0.000, alpha: 0.502)"}},
        {{0, 10, 171, 0},
         {"Color(0x00000AAB)", "#00000AAB", "Color(red: 0.000, green: 0.039, blue: 0.671, opacity: 0.000)",
          "UIColor(red: 0.000, green: 0.039, blue: 0.671, alpha: 0.000)",
          "NSColor(srgbRed: 0.000, green: 0.039, blue: 0.671, alpha: 0.000)"}},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < PickedColor::allFormats.size(); ++i) {
            EXPECT_EQ(c.colour.text(PickedColor::allFormats[i]), c.texts[i]);
        }
    }
    std::vector<std::string> titles;
    for (Format format : PickedColor::allFormats) {
        titles.emplace_back(formatTitle(format));
        EXPECT_EQ(formatFromTitle(formatTitle(format)), format);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Compose", "Android", "SwiftUI", "UIColor", "NSColor"}));
    // Titles are matched with their exact case, so the lower-case form finds no format.
    EXPECT_FALSE(formatFromTitle("android"));
}

TEST(PickedColor, LuminanceAndContrastIgnoreAlpha) {
    EXPECT_EQ((PickedColor{0, 0, 0, 255}.luminance()), 0);
    EXPECT_DOUBLE_EQ((PickedColor{255, 255, 255, 255}.luminance()), 1);
    // The three channel weights add up to 1, so a grey's luminance is just its linearised value:
    // ((128 / 255 + 0.055) / 1.055) ^ 2.4.
    EXPECT_NEAR((PickedColor{128, 128, 128, 255}.luminance()), 0.2159, 1e-4);
    EXPECT_EQ((PickedColor{128, 128, 128, 7}.luminance()), (PickedColor{128, 128, 128, 255}.luminance()));
    // Below the linear knee (10 / 255 < 0.04045) the curve is a straight line.
    EXPECT_NEAR((PickedColor{10, 0, 0, 255}.luminance()), 0.2126 * (10 / 255.0) / 12.92, 1e-12);
    // The ratio is (1 + 0.05) / (0 + 0.05) = 21. The lighter colour goes on top, so swapping the
    // arguments changes nothing.
    EXPECT_DOUBLE_EQ(contrastRatio({0, 0, 0, 255}, {255, 255, 255, 255}), 21);
    EXPECT_DOUBLE_EQ(contrastRatio({255, 255, 255, 255}, {0, 0, 0, 255}), 21);
}

// An RGBA picture of `width` × `height` where pixel (x, y) gets red x, green y, blue 7.
RasterImage ramp(int width, int height, PixelFormat format = PixelFormat::rgba8) {
    RasterImage image = RasterImage::filled(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Four bytes per pixel are assumed, so this helper suits the two 8-bit layouts only.
            // The alpha byte keeps what filled gave it.
            std::uint8_t* p = image.row(y) + x * 4;
            bool bgra = format == PixelFormat::bgra8;
            // The two layouts differ in bytes 0 and 2; green is at byte 1 in both.
            p[bgra ? 2 : 0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[bgra ? 0 : 2] = 7;
        }
    }
    return image;
}

TEST(PixelGrid, OneCellPerPixelUpToTwiceTheLimitThenAWholeStride) {
    struct Case {
        int width, height;
        std::int64_t limit, gridWidth, gridHeight;
    };
    // The same divisions as a 9000 × 3000 or a 12288 × 100 picture against 4096, on smaller pictures.
    for (Case c : {Case{1170, 2532, 4096, 1170, 2532}, Case{90, 30, 45, 45, 15}, Case{120, 5, 40, 40, 1},
                   Case{79, 3, 40, 79, 3}}) {
        // The stride is the long side divided by the limit, rounded down, and at least 1. 90 / 45
        // = 2 gives 45 × 15, and 120 / 40 = 3 gives 40 × 1. 79 / 40 rounds down to 1, so that grid
        // keeps 79 cells and exceeds the limit.
        auto grid = PixelGrid::make(RasterImage::filled(c.width, c.height), std::nullopt, c.limit);
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->width, c.gridWidth);
        EXPECT_EQ(grid->height, c.gridHeight);
        EXPECT_EQ(grid->bytes.size(), static_cast<std::size_t>(c.gridWidth * c.gridHeight * 4));
    }
    // A thin picture whose short side has no cell left after the stride gives no grid.
    EXPECT_FALSE(PixelGrid::make(RasterImage::filled(120, 2), std::nullopt, 40));
    EXPECT_FALSE(PixelGrid::make(RasterImage{}, std::nullopt, 4096));
}

TEST(PixelGrid, CellsAreRedFirstWhateverThePictureLayout) {
    for (PixelFormat format : {PixelFormat::rgba8, PixelFormat::bgra8}) {
        auto grid = PixelGrid::make(ramp(10, 20, format), std::nullopt, 4096);
        ASSERT_TRUE(grid);
        // Integer arguments name a cell and doubles a position from 0 to 1, so the explicit type
        // selects the overload.
        EXPECT_EQ(grid->color(std::int64_t{3}, std::int64_t{5}), (PickedColor{3, 5, 7, 255}));
        EXPECT_EQ(grid->color(0.0, 0.0), (PickedColor{0, 0, 7, 255}));
        // 1.0 * 10 would be column 10, one past the end, so the far edge is held to the last cell,
        // (9, 19).
        EXPECT_EQ(grid->color(1.0, 1.0), (PickedColor{9, 19, 7, 255}));
        EXPECT_EQ(grid->color(-0.05, 0.5), (PickedColor{0, 10, 7, 255})); // truncated toward zero
        // -0.5 * 10 = -5 stays negative after truncation, unlike -0.05 * 10 = -0.5 above, which
        // becomes column 0.
        EXPECT_FALSE(grid->color(-0.5, 0.5));
        EXPECT_FALSE(grid->color(std::int64_t{10}, std::int64_t{0}));
        EXPECT_FALSE(grid->color(std::int64_t{0}, std::int64_t{-1}));
    }
}

TEST(PixelGrid, SixteenBitPicturesComeDownToEightBits) {
    RasterImage wide = RasterImage::filled(3, 2, PixelFormat::rgba16);
    // A pixel takes 8 bytes in this format, four channels of 16 bits, so this points at pixel (2,
    // 1).
    auto* pixel = reinterpret_cast<std::uint16_t*>(wide.row(1) + 2 * 8);
    pixel[0] = 65535; // red
    pixel[2] = 65535; // blue
    auto grid = PixelGrid::make(wide, std::nullopt, 4096);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->color(std::int64_t{2}, std::int64_t{1}), (PickedColor{255, 0, 255, 255}));
    EXPECT_EQ(grid->color(std::int64_t{0}, std::int64_t{0}), (PickedColor{0, 0, 0, 255}));
}

TEST(PixelGrid, CropsToWholePixelsAndPremultipliesAlpha) {
    RasterImage image = ramp(10, 20);
    image.row(4)[2 * 4 + 3] = 128; // pixel (2, 4) half transparent
    // The crop grows outwards to whole pixels: 1.5 to 3.5 becomes columns 1 to 3, and 3.2 to 5.2
    // becomes rows 3 to 5.
    auto cut = PixelGrid::make(image, ShellRect{1.5, 3.2, 2, 2}, 4096);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width, 3);
    EXPECT_EQ(cut->height, 3);
    EXPECT_EQ(cut->color(std::int64_t{0}, std::int64_t{0}), (PickedColor{1, 3, 7, 255}));
    // Cell (1, 1) is picture pixel (2, 4). Its channels are scaled by 128 / 255 and rounded to
    // nearest: 2 gives 1, 4 gives 2, and 7 gives 3.51, so 4.
    EXPECT_EQ(cut->color(std::int64_t{1}, std::int64_t{1}), (PickedColor{1, 2, 4, 128}));
    // A crop that misses the picture is ignored.
    auto whole = PixelGrid::make(image, ShellRect{50, 50, 4, 4}, 4096);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 10);
}

} // namespace pickedColorTests
} // namespace obrisk::studio
