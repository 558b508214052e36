#pragma once

// A device picture in memory: what a backend's screenshot gives, what PNG encoding and text
// recognition take. Rows run top to bottom; `bytesPerRow` may exceed width times the pixel size.
//
//   RasterImage image = RasterImage::filled(1170, 2532, PixelFormat::bgra8);
//   std::uint8_t* row = image.row(10);
//
// Light header: standard library only.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace obrisk {

enum class PixelFormat : std::uint8_t {
    bgra8, // 8 bits per component, blue first (the screens' shared-memory layout)
    rgba8, // 8 bits per component, red first
    rgba16, // 16 bits per component in native byte order, red first
};

// The colour space the component values are in.
enum class ColorSpace : std::uint8_t { sRGB, displayP3 };

constexpr std::size_t bytesPerPixel(PixelFormat format) noexcept {
    return format == PixelFormat::rgba16 ? 8 : 4;
}

struct RasterImage {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    PixelFormat format = PixelFormat::bgra8;
    ColorSpace colorSpace = ColorSpace::sRGB;
    // Straight (not premultiplied) alpha; opaque screens carry 255 (or 65535) everywhere.
    std::vector<std::uint8_t> pixels;

    // A tightly packed picture of opaque black.
    static RasterImage filled(int width, int height, PixelFormat format = PixelFormat::bgra8,
                              ColorSpace colorSpace = ColorSpace::sRGB) {
        RasterImage image;
        image.width = width;
        image.height = height;
        image.format = format;
        image.colorSpace = colorSpace;
        image.bytesPerRow = static_cast<std::size_t>(width > 0 ? width : 0) * bytesPerPixel(format);
        image.pixels.assign(image.bytesPerRow * static_cast<std::size_t>(height > 0 ? height : 0), 0);
        std::size_t alphaBytes = format == PixelFormat::rgba16 ? 2 : 1;
        for (std::size_t at = bytesPerPixel(format) - alphaBytes; at < image.pixels.size();
             at += bytesPerPixel(format)) {
            for (std::size_t b = 0; b < alphaBytes; ++b) {
                image.pixels[at + b] = 0xFF;
            }
        }
        return image;
    }

    // Width, height and rows hold together: a picture that can be read.
    bool isValid() const noexcept {
        return width > 0 && height > 0 &&
               bytesPerRow >= static_cast<std::size_t>(width) * bytesPerPixel(format) &&
               pixels.size() >= bytesPerRow * static_cast<std::size_t>(height);
    }

    std::uint8_t* row(int y) noexcept { return pixels.data() + bytesPerRow * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const noexcept {
        return pixels.data() + bytesPerRow * static_cast<std::size_t>(y);
    }
};

} // namespace obrisk
