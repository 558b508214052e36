#include "DecodedImage.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Stream/Screenshot.h"
#include "Platform/Simulator/Fake/FakeSimPlatform.h"

#include <gtest/gtest.h>

#include <memory>

namespace obrisk {
namespace {

using Corners = std::array<std::array<int, 3>, 4>; // top-left, top-right, bottom-left, bottom-right

// A portrait surface whose corners are red, green, blue and white; the rest grey.
std::unique_ptr<FakeSimSurface> cornered(std::size_t width, std::size_t height) {
    auto surface = std::make_unique<FakeSimSurface>(7, width, height, width * 4 + 64);
    surface->fill(0x80, 0x80, 0x80);
    surface->setPixel(0, 0, 0, 0, 255);
    surface->setPixel(width - 1, 0, 0, 255, 0);
    surface->setPixel(0, height - 1, 255, 0, 0);
    surface->setPixel(width - 1, height - 1, 255, 255, 255);
    return surface;
}

Corners corners(const DecodedImage& image) {
    return {image.at(0, 0), image.at(image.width - 1, 0), image.at(0, image.height - 1),
            image.at(image.width - 1, image.height - 1)};
}

constexpr std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

TEST(Screenshot, TurnsTheFrameUprightForEachOrientation) {
    struct Case {
        ControlOrientation orientation;
        std::int64_t width, height;
        Corners expected;
    };
    const Case cases[] = {
        {ControlOrientation::portrait, 6, 10, {red, green, blue, white}},
        // a quarter turn counter-clockwise: the right edge comes to the top
        {ControlOrientation::landscapeLeft, 10, 6, {green, white, red, blue}},
        {ControlOrientation::portraitUpsideDown, 6, 10, {white, blue, green, red}},
        {ControlOrientation::landscapeRight, 10, 6, {blue, red, white, green}},
    };
    for (const Case& c : cases) {
        auto surface = cornered(6, 10);
        ControlImage image =
            Screenshot::encode(*surface, c.orientation, ControlImageFormat::png, std::nullopt, 1);
        EXPECT_EQ(image.format, ControlImageFormat::png);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        DecodedImage decoded = DecodedImage::png(image.data);
        ASSERT_EQ(decoded.width, c.width);
        EXPECT_EQ(corners(decoded), c.expected) << static_cast<int>(c.orientation);
        EXPECT_FALSE(surface->isLocked());
    }
}

TEST(Screenshot, ScalesToTheLongestEdgeOnlyWhenSmaller) {
    using Size = std::pair<std::size_t, std::size_t>;
    const std::pair<std::optional<int>, Size> cases[] = {
        {1000, {461, 1000}}, {2556, {1179, 2556}}, {5000, {1179, 2556}},
        {0, {1179, 2556}},   {-3, {1179, 2556}},   {std::nullopt, {1179, 2556}},
    };
    for (auto [edge, size] : cases) {
        EXPECT_EQ(Screenshot::encodedSize(1179, 2556, edge), size) << edge.value_or(-99);
    }
    FakeSimSurface surface(1, 1179, 2556);
    surface.fill(0x20, 0x40, 0x60);
    ControlImage turned =
        Screenshot::encode(surface, ControlOrientation::landscapeRight, ControlImageFormat::jpeg, 1000, 0.9);
    EXPECT_EQ(turned.width, 1000);
    EXPECT_EQ(turned.height, 461);
    DecodedImage decoded = DecodedImage::jpeg(turned.data);
    EXPECT_EQ(decoded.width, 1000);
    EXPECT_EQ(decoded.height, 461);
    EXPECT_NEAR(decoded.at(500, 200)[0], 0x60, 3);
    EXPECT_NEAR(decoded.at(500, 200)[2], 0x20, 3);
}

TEST(Screenshot, QualityShapesJPEGOnly) {
    auto surface = cornered(64, 64);
    for (std::size_t i = 0; i < 64; ++i) {
        surface->setPixel(i, i, static_cast<std::uint8_t>(i * 4), 0, 255);
    }
    auto encode = [&](ControlImageFormat format, double quality) {
        return Screenshot::encode(*surface, ControlOrientation::portrait, format, std::nullopt, quality).data;
    };
    EXPECT_EQ(encode(ControlImageFormat::png, 0.1), encode(ControlImageFormat::png, 0.9));
    EXPECT_LT(encode(ControlImageFormat::jpeg, 0.1).size(), encode(ControlImageFormat::jpeg, 0.9).size());
}

TEST(Screenshot, UnreadableSurfacesAreUnavailable) {
    FakeSimSurface wrongFormat(1, 4, 4, 16, 0x52474241 /* 'RGBA' */);
    FakeSimSurface locked(2, 4, 4);
    locked.setLockable(false);
    for (FakeSimSurface* surface : {&wrongFormat, &locked}) {
        try {
            Screenshot::encode(*surface, ControlOrientation::portrait, ControlImageFormat::png, std::nullopt,
                               1);
            FAIL() << "an unreadable surface must fail";
        } catch (const ControlError& error) {
            EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
            EXPECT_EQ(error.reason(), "The simulator's screen couldn't be read.");
        }
    }
}

} // namespace
} // namespace obrisk
