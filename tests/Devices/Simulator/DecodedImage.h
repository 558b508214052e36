/*
 * Gives tests one way to look at pixels whichever format a screenshot was encoded in. Each decoder
 * fills the size and a buffer of packed rows, three bytes to a pixel, and at() relies on that
 * layout.
 */
#pragma once

// Encoded screenshots decoded back to RGB for pixel checks: PNG with libpng, JPEG with libjpeg-turbo.

#include <png.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace obrisk {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // The point must lie inside the image, as nothing is checked here. In an image 100 wide, (2,
    // 1) starts at byte (1 * 100 + 2) * 3 = 306.
    std::array<int, 3> at(int x, int y) const {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        return {p[0], p[1], p[2]};
    }

    static DecodedImage png(const std::string& bytes) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        DecodedImage out;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
            return out;
        }
        // Set before the buffer is sized, because PNG_IMAGE_SIZE works out the bytes per pixel
        // from the format.
        image.format = PNG_FORMAT_RGB;
        out.width = static_cast<int>(image.width);
        out.height = static_cast<int>(image.height);
        out.rgb.resize(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr);
        return out;
    }

    static DecodedImage jpeg(const std::string& bytes) {
        DecodedImage out;
        tjhandle handle = tjInitDecompress();
        int subsampling = 0, colorspace = 0;
        auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // The header is read first because its width and height size the buffer. The pitch of 0
        // passed to the decoder means rows without padding.
        if (tjDecompressHeader3(handle, data, bytes.size(), &out.width, &out.height, &subsampling,
                                &colorspace) == 0) {
            out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
            tjDecompress2(handle, data, bytes.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0);
        }
        tjDestroy(handle);
        return out;
    }
};

} // namespace obrisk
