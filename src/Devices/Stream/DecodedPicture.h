#pragma once

// A picture decoded on the host from a device's video (the stream's decoder, a capture device's
// frame): what a backend's frame feed carries. It keeps the decoder's own frame and is converted to
// pixels only when someone asks, at its own size or scaled.
//
//   auto picture = DecodedPicture::fromImage(captured);     // shares the image's pixels
//   RasterImage shown = picture->image(540, 1200);          // opaque BGRA, scaled
//
// FFmpeg stays inside; the decoders that make pictures see the frame through DecodedPictureImpl.h.

#include "Devices/Contract/FrameFeed.h"
#include "Platform/Image/RasterImage.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace obrisk {

// One decoded picture; what the backend's frame feed carries.
class DecodedPicture final : public DecodedFrame {
public:
    struct Frame;
    explicit DecodedPicture(std::unique_ptr<Frame> frame);
    // A picture of opaque BGRA pixels (a capture device's), which it shares rather than copies; none
    // for an image that cannot be read or is not BGRA.
    static std::shared_ptr<const DecodedPicture> fromImage(std::shared_ptr<const RasterImage> image);
    ~DecodedPicture() override;
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;

    int width() const override;
    int height() const override;
    // Opaque BGRA pixels at the picture's own size, or scaled to `width` × `height`; an empty
    // image when the conversion fails.
    RasterImage image() const override;
    RasterImage image(int width, int height) const;
    // A digest of every plane's pixels (PictureDigest): a picture decoded again unchanged, as a
    // stream's repeated frame is, gives the same one. Worked out once, by whichever reader asks
    // first (a lane judging stillness, a browser stream skipping repeats).
    std::uint64_t digest() const;

private:
    std::uint64_t digestOfPlanes() const;

    std::unique_ptr<Frame> frame_;
    mutable std::once_flag digestOnce_;
    mutable std::uint64_t digest_ = 0;
};

} // namespace obrisk
