#include "Devices/Stream/DecodedPicture.h"

#include "Devices/Stream/DecodedPictureImpl.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>

namespace obrisk {

namespace decodedpicture_detail {

// Room past a converted picture's end for the conversion's widest write.
constexpr std::size_t conversionOverrun = 256;

struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// One conversion context per thread, remade only when sizes or formats change.
SwsContext* scalerFor(const AVFrame& frame, int width, int height) {
    thread_local std::unique_ptr<SwsContext, ScalerFree> cached;
    SwsContext* scaler = sws_getCachedContext(cached.release(), frame.width, frame.height,
                                              static_cast<AVPixelFormat>(frame.format), width, height,
                                              AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    cached.reset(scaler);
    return scaler;
}

} // namespace decodedpicture_detail

DecodedPicture::DecodedPicture(std::unique_ptr<Frame> frame) : frame_(std::move(frame)) { }
DecodedPicture::~DecodedPicture() = default;

std::shared_ptr<const DecodedPicture> DecodedPicture::fromImage(std::shared_ptr<const RasterImage> image) {
    if (!image || !image->isValid() || image->format != PixelFormat::bgra8 ||
        image->bytesPerRow > static_cast<std::size_t>(INT32_MAX)) {
        return nullptr;
    }
    streamcodec::Frame frame(av_frame_alloc());
    if (!frame) {
        return nullptr;
    }
    // The frame reads the image's own pixels, which it keeps alive, instead of a copy of them.
    auto* held = new std::shared_ptr<const RasterImage>(image);
    AVBufferRef* buffer = av_buffer_create(
        const_cast<std::uint8_t*>(image->pixels.data()), image->pixels.size(),
        [](void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<const RasterImage>*>(opaque); },
        held, AV_BUFFER_FLAG_READONLY);
    if (!buffer) {
        delete held;
        return nullptr;
    }
    frame->buf[0] = buffer;
    frame->data[0] = buffer->data;
    frame->linesize[0] = static_cast<int>(image->bytesPerRow);
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = image->width;
    frame->height = image->height;
    return std::make_shared<const DecodedPicture>(std::make_unique<Frame>(Frame{std::move(frame)}));
}

int DecodedPicture::width() const {
    return frame_->frame->width;
}
int DecodedPicture::height() const {
    return frame_->frame->height;
}

RasterImage DecodedPicture::image() const {
    return image(width(), height());
}

RasterImage DecodedPicture::image(int width, int height) const {
    if (width <= 0 || height <= 0) {
        return {};
    }
    const AVFrame& frame = *frame_->frame;
    SwsContext* scaler = decodedpicture_detail::scalerFor(frame, width, height);
    if (!scaler) {
        return {};
    }
    RasterImage image;
    image.width = width;
    image.height = height;
    image.format = PixelFormat::bgra8;
    image.bytesPerRow = static_cast<std::size_t>(width) * 4;
    const std::size_t size = image.bytesPerRow * static_cast<std::size_t>(height);
    // The conversion's vector code writes whole groups of pixels, so the last row can run past the
    // picture's end (by 32 bytes for a 1080-pixel row): it writes into room for that, cut off after.
    // Every pixel is written, opaque, so nothing is filled first.
    image.pixels.resize(size + decodedpicture_detail::conversionOverrun);
    std::uint8_t* target[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int targetStride[4] = {static_cast<int>(image.bytesPerRow), 0, 0, 0};
    if (sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, target, targetStride) != height) {
        return {};
    }
    image.pixels.resize(size);
    return image;
}

} // namespace obrisk
