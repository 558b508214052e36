#include "Platform/Media/PlanarConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace obrisk::media {
namespace {

struct Planes {
    Planes(int width, int height, int padding)
        : yStride(width + padding), cStride(width / 2 + padding),
          y(static_cast<std::size_t>(yStride * height), 0xEE),
          u(static_cast<std::size_t>(cStride * height / 2), 0xEE),
          v(static_cast<std::size_t>(cStride * height / 2), 0xEE) { }
    PlanarTarget target() { return {{y.data(), u.data(), v.data()}, {yStride, cStride, cStride}}; }
    int yStride;
    int cStride;
    std::vector<std::uint8_t> y, u, v;
};

std::vector<std::uint8_t> flat(int width, int height, std::uint8_t blue, std::uint8_t green,
                               std::uint8_t red) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
    for (std::size_t at = 0; at < pixels.size(); at += 4) {
        pixels[at] = blue;
        pixels[at + 1] = green;
        pixels[at + 2] = red;
        pixels[at + 3] = 255;
    }
    return pixels;
}

// Studio-range BT.601, as a decoder reads the stream back: the colours a screen shows most.
TEST(PlanarConversion, FlatColoursLandOnTheirStudioRangeValues) {
    struct Case {
        const char* name;
        std::uint8_t b, g, r;
        int y, u, v;
    };
    const Case cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},  {"white", 255, 255, 255, 235, 128, 128},
        {"red", 0, 0, 255, 82, 90, 240},   {"green", 0, 255, 0, 144, 54, 34},
        {"blue", 255, 0, 0, 41, 240, 110}, {"mid grey", 128, 128, 128, 126, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wide enough for the vector steps and a tail of plain ones.
        const int width = 70, height = 4;
        auto pixels = flat(width, height, c.b, c.g, c.r);
        Planes planes(width, height, 0);
        bgraToPlanar(pixels.data(), width * 4, width, height, planes.target());
        for (std::uint8_t luma : planes.y) {
            ASSERT_NEAR(luma, c.y, 1);
        }
        for (std::size_t at = 0; at < planes.u.size(); ++at) {
            ASSERT_NEAR(planes.u[at], c.u, 1) << at;
            ASSERT_NEAR(planes.v[at], c.v, 1) << at;
        }
    }
}

// Each chroma sample is its own 2 × 2 block's, wherever the block falls in the vector steps, and
// nothing is written past a row's width into the stride's padding.
TEST(PlanarConversion, ChromaComesFromItsOwnBlockAndStaysInsideTheRow) {
    const int width = 98, height = 6;
    auto pixels = flat(width, height, 255, 255, 255);
    // One red block in the second row of blocks, in the vector part and one in the tail.
    for (int blockX : {5, 47}) {
        for (int y : {2, 3}) {
            for (int x : {2 * blockX, 2 * blockX + 1}) {
                std::uint8_t* p = &pixels[static_cast<std::size_t>((y * width + x) * 4)];
                p[0] = 0;
                p[1] = 0;
                p[2] = 255;
            }
        }
    }
    Planes planes(width, height, 16);
    bgraToPlanar(pixels.data(), width * 4, width, height, planes.target());
    for (int row = 0; row < height / 2; ++row) {
        for (int x = 0; x < planes.cStride; ++x) {
            const std::uint8_t v = planes.v[static_cast<std::size_t>(row * planes.cStride + x)];
            if (x >= width / 2) {
                EXPECT_EQ(v, 0xEE) << "padding at " << x;
            } else if (row == 1 && (x == 5 || x == 47)) {
                EXPECT_NEAR(v, 240, 1) << x;
            } else {
                EXPECT_NEAR(v, 128, 1) << row << "," << x;
            }
        }
    }
}

// The vector path and the plain one give the same bytes on any picture, at widths around the
// vector steps and with rows wider than the picture.
TEST(PlanarConversion, TheVectorPathMatchesThePlainOneByteForByte) {
    std::mt19937 random(7);
    for (int width : {2, 30, 32, 34, 63, 64, 66, 1170}) {
        SCOPED_TRACE(width);
        const int height = 8;
        const std::size_t bytesPerRow = static_cast<std::size_t>(width) * 4 + 12;
        std::vector<std::uint8_t> pixels(bytesPerRow * height);
        for (std::uint8_t& byte : pixels) {
            byte = static_cast<std::uint8_t>(random());
        }
        Planes wide(width, height, 0);
        Planes plain(width, height, 0);
        bgraToPlanar(pixels.data(), bytesPerRow, width, height, wide.target());
        planar_detail::bgraToPlanarPlain(pixels.data(), bytesPerRow, width, height, plain.target());
        EXPECT_EQ(wide.y, plain.y);
        EXPECT_EQ(wide.u, plain.u);
        EXPECT_EQ(wide.v, plain.v);
    }
}

// Bands converted side by side give the picture converted in one go: every row of luma and chroma
// once, none lost or written twice at a band's edge, whether the rows split evenly or the last band
// is short (and an odd split moves the edges onto even rows).
TEST(PlanarConversion, BandsSideBySideGiveTheSameBytesAsOneGo) {
    std::mt19937 random(11);
    const int width = 98;
    for (int height : {1030, 1536, 2532}) {
        for (int bands : {2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << height << " rows in " << bands << " bands");
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4));
            for (std::uint8_t& byte : pixels) {
                byte = static_cast<std::uint8_t>(random());
            }
            Planes banded(width, height, 8);
            Planes whole(width, height, 8);
            planar_detail::bgraToPlanarInBands(pixels.data(), width * 4, width, height, banded.target(),
                                               bands);
            bgraToPlanar(pixels.data(), width * 4, width, height, whole.target());
            EXPECT_EQ(banded.y, whole.y);
            EXPECT_EQ(banded.u, whole.u);
            EXPECT_EQ(banded.v, whole.v);
        }
    }
}

} // namespace
} // namespace obrisk::media
