// Screenshots made into reply pictures: the fitted size (never enlarged, truncated, at least one
// pixel), the quality reaching the JPEG encoder as given, and encoded bytes that decode back to
// the size the reply states.

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Stream/ScreenEncoder.h"
#include "Platform/Image/ImageDecoder.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

// Builds an opaque test picture whose rows are packed without padding, so the pixel at (x, y)
// starts at byte (y * width + x) * 4. The colour varies with both coordinates, which gives the
// encoders real detail to work on: the JPEG quality test needs its two sizes to differ, and the
// PNG round trip compares these exact bytes.
BGRAImage gradient(std::size_t width, std::size_t height) {
    BGRAImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* p = &image.pixels[(y * width + x) * 4];
            // The casts keep the low eight bits, so values wrap instead of saturating: x = 37
            // gives 259, stored as 3.
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 5);
            p[3] = 255;
        }
    }
    return image;
}

TEST(ScreenEncoder, FitsTheLongerEdgeWithoutEverEnlarging) {
    struct Case {
        std::size_t width, height;
        std::optional<int> maxEdge;
        std::size_t fittedWidth, fittedHeight;
    };
    // A limit of zero, below zero or absent leaves the size alone. Otherwise the shorter edge
    // scales with the longer one and drops its fraction: 1170 * 1000 / 2532 is 462.08, so 462. For
    // 1 x 2400 at 100 the width would come to 0.04 and is held at 1.
    const Case cases[] = {
        {1080, 2400, 1200, 540, 1200}, {1080, 2400, 3000, 1080, 2400}, {1080, 2400, 2400, 1080, 2400},
        {1080, 2400, 0, 1080, 2400},   {1080, 2400, -5, 1080, 2400},   {1080, 2400, std::nullopt, 1080, 2400},
        {1, 2400, 100, 1, 100},        {2400, 1080, 1000, 1000, 450},  {1170, 2532, 1000, 462, 1000},
    };
    for (const auto& c : cases) {
        auto [width, height] = ScreenEncoder::fittedSize(c.width, c.height, c.maxEdge);
        EXPECT_EQ(width, c.fittedWidth) << c.width << "x" << c.height << " to " << c.maxEdge.value_or(-1);
        EXPECT_EQ(height, c.fittedHeight) << c.width << "x" << c.height << " to " << c.maxEdge.value_or(-1);
    }
}

TEST(ScreenEncoder, EncodesAtTheFittedSizeAndPassesTheQualityOn) {
    BGRAImage screen = gradient(120, 240);
    ControlImage png = ScreenEncoder::encode(screen.view(), ControlImageFormat::png, 100, 0.1);
    EXPECT_EQ(png.format, ControlImageFormat::png);
    EXPECT_EQ(png.width, 50);
    EXPECT_EQ(png.height, 100);
    auto decoded = ImageDecoder::decode(png.data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 50u);
    EXPECT_EQ(decoded->height, 100u);
    // A PNG ignores the quality; a picture that fits is encoded as it is.
    EXPECT_EQ(ScreenEncoder::encode(screen.view(), ControlImageFormat::png, 100, 0.9).data, png.data);
    ControlImage whole = ScreenEncoder::encode(screen.view(), ControlImageFormat::png, std::nullopt);
    EXPECT_EQ(whole.data, ImageCodec::png(screen.view()));

    // Matching the codec's own output at the same quality shows the value arrives unchanged; the
    // size comparison below shows that it has an effect.
    ControlImage low = ScreenEncoder::encode(screen.view(), ControlImageFormat::jpeg, std::nullopt, 0.2);
    ControlImage high = ScreenEncoder::encode(screen.view(), ControlImageFormat::jpeg, std::nullopt, 0.95);
    EXPECT_EQ(low.data, ImageCodec::jpeg(screen.view(), 0.2));
    EXPECT_EQ(high.data, ImageCodec::jpeg(screen.view(), 0.95));
    EXPECT_LT(low.data.size(), high.data.size());
    auto jpeg = ImageDecoder::decode(high.data);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 120u);
    EXPECT_EQ(jpeg->height, 240u);

    try {
        ScreenEncoder::encode(BGRAView{}, ControlImageFormat::png, std::nullopt);
        // Reached only if nothing was thrown. An exception of another type isn't caught here and
        // fails the test as well.
        ADD_FAILURE() << "an empty picture encoded";
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::failed);
        EXPECT_EQ(error.reason(), "Couldn't encode the screenshot.");
    }
}

TEST(ImageDecoder, RefusesWhatIsNoWholePicture) {
    BGRAImage screen = gradient(16, 8);
    std::string png = ImageCodec::png(screen.view());
    std::string jpeg = ImageCodec::jpeg(screen.view(), 0.8);
    const std::string refused[] = {
        "",
        "GIF89a",
        png.substr(0, 8),
        png.substr(0, png.size() / 2),
        jpeg.substr(0, 3),
        jpeg.substr(0, jpeg.size() / 3),
    };
    for (const auto& bytes : refused) {
        EXPECT_FALSE(ImageDecoder::decode(bytes)) << bytes.size();
    }
    // A header announcing 65536 x 65536 pixels (with a valid checksum) is refused, not allocated.
    std::string huge = png;
    // Width and height are big-endian 32-bit numbers at offset 16, after the 8-byte signature, the
    // chunk length and the chunk type. The explicit length 8 is needed because the literal begins
    // with a zero byte and would otherwise give an empty string.
    huge.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t at = 12; at < 29; ++at) { // "IHDR" and its 13 bytes
        crc ^= static_cast<std::uint8_t>(huge[at]);
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) {
        // PNG stores the checksum high byte first: the shifts run 24, 16, 8, 0 over bytes 29 to
        // 32.
        huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    }
    EXPECT_FALSE(ImageDecoder::decode(huge));
    // The unaltered bytes must still decode, so the refusals above come from the damage and not
    // from the picture itself.
    auto whole = ImageDecoder::decode(png);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pixels, screen.pixels);
}

} // namespace
} // namespace obrisk
