#pragma once

// Uncompressed pictures on their way to a browser: a buffer either wraps a shared surface that the
// device writes (read under its lock, never copied) or owns 32-bit BGRA pixels of its own.
//
//   auto tapped = WebPixelBuffer::wrapping(surface);             // no pixels copied
//   auto drawn = WebPixels::buffer(decoded->image());            // nothing for an unreadable picture
//   drawn->read([](const BGRAView& view) { ... });               // false when it can't be read now
//
// Light header.

#include "Platform/Image/ImageCodec.h"
#include "Platform/Image/RasterImage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace obrisk {

class SimSurface;

class WebPixelBuffer {
public:
    using Reader = std::function<void(const BGRAView&)>;

    // Shares the surface's memory; every read takes the surface's read lock.
    static std::shared_ptr<WebPixelBuffer> wrapping(std::shared_ptr<SimSurface> surface);
    // Owns the pixels (32-bit, blue first).
    static std::shared_ptr<WebPixelBuffer> owning(BGRAImage image);

    std::size_t width() const;
    std::size_t height() const;
    // Calls `reader` with the pixels while they can be read; false (and no call) when they can't.
    bool read(const Reader& reader) const;

private:
    std::shared_ptr<SimSurface> surface_;
    BGRAImage image_;
};

struct WebPixels {
    // A new buffer holding the picture as 32-bit BGRA pixels; nothing for an unreadable picture.
    static std::shared_ptr<WebPixelBuffer> buffer(const RasterImage& image);
};

} // namespace obrisk
