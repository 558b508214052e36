// Telling a picture sent again from a changed one: the same pixels in other memory (and behind other
// row padding) give the same digest, any one changed byte another, for the emulator's RGBA rows and
// for decoded pictures alike.
#include "Devices/Stream/PictureDigest.h"

#include "Devices/Stream/DecodedPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {
namespace {

// A width x height BGRA image with rows padded by `padding` bytes of `fill`; pixel bytes count up.
std::shared_ptr<RasterImage> picture(std::size_t width, std::size_t height, std::size_t padding,
                                     std::uint8_t fill) {
    auto image = std::make_shared<RasterImage>();
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->bytesPerRow = width * 4 + padding;
    image->format = PixelFormat::bgra8;
    image->pixels.assign(image->bytesPerRow * height, fill);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width * 4; ++x) {
            image->pixels[y * image->bytesPerRow + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
        }
    }
    return image;
}

std::uint64_t digestOf(const RasterImage& image) {
    PictureDigest digest;
    digest.rows(image.pixels.data(), image.bytesPerRow, static_cast<std::size_t>(image.width) * 4,
                static_cast<std::size_t>(image.height));
    return digest.value();
}

TEST(PictureDigest, SamePixelsAgreeAndAnyChangedByteDiffers) {
    // Odd sizes leave rows that end part-way through the digest's 32-byte steps.
    auto base = picture(37, 23, 12, 0x00);
    const std::uint64_t first = digestOf(*base);
    EXPECT_EQ(digestOf(*picture(37, 23, 12, 0x00)), first) << "a copy";
    EXPECT_EQ(digestOf(*picture(37, 23, 40, 0xEE)), first) << "other padding";

    struct Change {
        const char* name;
        std::size_t row, byte;
    } changes[] = {{"first byte", 0, 0}, {"middle", 11, 70}, {"last byte", 22, 147}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        auto changed = picture(37, 23, 12, 0x00);
        changed->pixels[change.row * changed->bytesPerRow + change.byte] ^= 1;
        EXPECT_NE(digestOf(*changed), first);
    }
    // Two rows swapped hold the same bytes in another place: another picture.
    auto swapped = picture(37, 23, 12, 0x00);
    std::swap_ranges(swapped->pixels.begin(), swapped->pixels.begin() + 148,
                     swapped->pixels.begin() + static_cast<std::ptrdiff_t>(swapped->bytesPerRow));
    EXPECT_NE(digestOf(*swapped), first);
}

TEST(PictureDigest, DecodedPicturesDigestTheirPixelsOnly) {
    auto a = DecodedPicture::fromImage(picture(64, 10, 0, 0x00));
    auto b = DecodedPicture::fromImage(picture(64, 10, 64, 0x55));
    auto changed = picture(64, 10, 0, 0x00);
    changed->pixels.back() ^= 0x80;
    auto c = DecodedPicture::fromImage(changed);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->digest(), b->digest());
    EXPECT_NE(a->digest(), c->digest());
}

TEST(PictureIdentities, ReadsAFramesPixelsOnceAndNamesThePicture) {
    PictureIdentities identities;
    int reads = 0;
    auto digest = [&](std::uint64_t value) {
        return [&reads, value] {
            ++reads;
            return value;
        };
    };
    const std::string first = identities.of("1:10:10", digest(42));
    EXPECT_EQ(identities.of("1:10:10", digest(99)), first) << "the same frame is not read again";
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(identities.of("2:10:10", digest(42)), first) << "a new frame of the same picture";
    EXPECT_NE(identities.of("3:10:10", digest(43)), first);
    EXPECT_EQ(reads, 3);
}

} // namespace
} // namespace obrisk
