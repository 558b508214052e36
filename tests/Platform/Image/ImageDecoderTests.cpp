#include "Platform/Image/ImageCodec.h"
#include "Platform/Image/ImageDecoder.h"

#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace obrisk {
namespace {

// A PNG written by libpng itself in one of its simplified formats, from pixels in that format.
std::string pngOf(png_uint_32 format, std::size_t width, const std::vector<std::uint8_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.format = format;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(pixels.size() / PNG_IMAGE_PIXEL_SIZE(format) / width);
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
}

// Blue, green, red and alpha of one decoded pixel.
std::array<int, 4> pixel(const BGRAImage& image, std::size_t x) {
    const std::uint8_t* p = &image.pixels[x * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A transparent area reads as black, as the decoder's callers (a device's and a page's screenshots)
// show it, whatever colour the file stores under it; partly covered pixels are scaled by their
// coverage, and every pixel comes out opaque, so a picture encoded again shows the same.
TEST(ImageDecoderTest, ComposesTransparencyOverBlack) {
    struct Case {
        const char* name;
        png_uint_32 format;
        std::vector<std::uint8_t> pixels;
        std::vector<std::array<int, 4>> decoded; // blue, green, red, alpha
    };
    const std::vector<Case> cases{
        {"RGBA",
         PNG_FORMAT_RGBA,
         {255, 255, 255, 0, 200, 100, 50, 255, 255, 255, 255, 128, 10, 20, 40, 51},
         {{0, 0, 0, 255}, {50, 100, 200, 255}, {128, 128, 128, 255}, {8, 4, 2, 255}}},
        {"grey and alpha",
         PNG_FORMAT_GA,
         {255, 0, 90, 255, 200, 64},
         {{0, 0, 0, 255}, {90, 90, 90, 255}, {50, 50, 50, 255}}},
        {"opaque RGB", PNG_FORMAT_RGB, {255, 255, 255, 1, 2, 3}, {{255, 255, 255, 255}, {3, 2, 1, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t width = c.decoded.size();
        const auto image = ImageDecoder::decode(pngOf(c.format, width, c.pixels));
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, width);
        ASSERT_EQ(image->height, 1u);
        for (std::size_t x = 0; x < width; ++x) {
            EXPECT_EQ(pixel(*image, x), c.decoded[x]) << "pixel " << x;
        }
        const auto again = ImageDecoder::decode(ImageCodec::png(image->view()));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->pixels, image->pixels) << "encoded again, the same picture";
    }
}

} // namespace
} // namespace obrisk
