/*
 * Gives readers one way to reach BGRA pixels, whether they sit in a shared surface or in memory
 * the buffer owns. Two factories fill a buffer, and from then on a non-null surface_ decides which
 * source width, height and read use. WebPixels converts a decoded raster pixel by pixel into an
 * owned buffer.
 */
#include "App/Web/WebPixels.h"

#include "Platform/Simulator/SimPlatform.h"

#include <algorithm>
#include <utility>

namespace obrisk {

std::shared_ptr<WebPixelBuffer> WebPixelBuffer::wrapping(std::shared_ptr<SimSurface> surface) {
    auto buffer = std::make_shared<WebPixelBuffer>();
    buffer->surface_ = std::move(surface);
    return buffer;
}

std::shared_ptr<WebPixelBuffer> WebPixelBuffer::owning(BGRAImage image) {
    auto buffer = std::make_shared<WebPixelBuffer>();
    buffer->image_ = std::move(image);
    return buffer;
}

std::size_t WebPixelBuffer::width() const {
    return surface_ ? surface_->width() : image_.width;
}

std::size_t WebPixelBuffer::height() const {
    return surface_ ? surface_->height() : image_.height;
}

bool WebPixelBuffer::read(const Reader& reader) const {
    if (!surface_) {
        // Rows are packed at 4 bytes a pixel, so a 2 by 3 picture needs 24 bytes; with fewer the
        // reader would run past the end.
        if (image_.width == 0 || image_.height == 0 ||
            image_.pixels.size() < image_.width * image_.height * 4) {
            return false;
        }
        reader(image_.view());
        return true;
    }
    // Only 32-bit surfaces blue first can be read as they are.
    if (surface_->pixelFormat() != SimSurface::bgra || !surface_->lockReadOnly()) {
        return false;
    }
    const std::uint8_t* base = surface_->baseAddress();
    // Rows may be padded: 100 pixels need at least 400 bytes per row, and the view carries the
    // real stride.
    bool readable = base && surface_->width() > 0 && surface_->height() > 0 &&
                    surface_->bytesPerRow() >= surface_->width() * 4;
    if (readable) {
        reader(BGRAView{base, surface_->width(), surface_->height(), surface_->bytesPerRow()});
    }
    // A refused layout comes through here too, since the lock was already taken.
    surface_->unlockReadOnly();
    return readable;
}

std::shared_ptr<WebPixelBuffer> WebPixels::buffer(const RasterImage& image) {
    if (!image.isValid()) {
        return nullptr;
    }
    BGRAImage out;
    out.width = static_cast<std::size_t>(image.width);
    out.height = static_cast<std::size_t>(image.height);
    out.pixels.resize(out.width * out.height * 4);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* from = image.row(y);
        std::uint8_t* to = out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4;
        for (int x = 0; x < image.width; ++x, to += 4) {
            switch (image.format) {
            case PixelFormat::bgra8:
                std::copy_n(from + 4 * x, 3, to);
                break;
            case PixelFormat::rgba8:
                to[0] = from[4 * x + 2];
                to[1] = from[4 * x + 1];
                to[2] = from[4 * x];
                break;
            case PixelFormat::rgba16: {
                // The high byte of each native-order 16-bit component.
                auto high = [&](int component) {
                    std::uint16_t value;
                    // Copying the two bytes avoids a misaligned 16-bit read. For x = 1, component
                    // 2 starts at byte 12, and a value of 0xABCD gives 0xAB.
                    std::copy_n(from + 8 * x + 2 * component, 2, reinterpret_cast<std::uint8_t*>(&value));
                    return static_cast<std::uint8_t>(value >> 8);
                };
                to[0] = high(2);
                to[1] = high(1);
                to[2] = high(0);
                break;
            }
            }
            // Source alpha is dropped in every format, so the result is opaque.
            to[3] = 0xFF;
        }
    }
    return WebPixelBuffer::owning(std::move(out));
}

} // namespace obrisk
