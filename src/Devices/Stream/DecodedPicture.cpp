#include "Devices/Stream/DecodedPicture.h"

#include "Devices/Stream/DecodedPictureImpl.h"
#include "Devices/Stream/PictureDigest.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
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

std::uint64_t DecodedPicture::digest() const {
    std::call_once(digestOnce_, [this] { digest_ = digestOfPlanes(); });
    return digest_;
}

std::uint64_t DecodedPicture::digestOfPlanes() const {
    const AVFrame& frame = *frame_->frame;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    PictureDigest digest;
    if (!descriptor || frame.width <= 0 || frame.height <= 0) {
        return digest.value();
    }
    // Each plane's bytes of pixels per row: its widest component's step times the plane's width
    // (the chroma planes of a subsampled format are narrower and shorter); the padding past them is
    // the decoder's and is left out.
    std::size_t rowBytes[4] = {};
    int rows[4] = {};
    for (int c = 0; c < descriptor->nb_components; ++c) {
        const AVComponentDescriptor& component = descriptor->comp[c];
        const int plane = component.plane;
        const bool chroma = (plane == 1 || plane == 2) && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        const int width = chroma ? AV_CEIL_RSHIFT(frame.width, descriptor->log2_chroma_w) : frame.width;
        rows[plane] = chroma ? AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h) : frame.height;
        const std::size_t bytes =
            (descriptor->flags & AV_PIX_FMT_FLAG_BITSTREAM) != 0
                ? static_cast<std::size_t>(frame.linesize[plane])
                : static_cast<std::size_t>(component.step) * static_cast<std::size_t>(width);
        rowBytes[plane] = std::max(rowBytes[plane], bytes);
    }
    for (int plane = 0; plane < 4; ++plane) {
        if (!frame.data[plane] || rows[plane] <= 0 || rowBytes[plane] == 0 || frame.linesize[plane] <= 0 ||
            static_cast<std::size_t>(frame.linesize[plane]) < rowBytes[plane]) {
            continue;
        }
        digest.rows(frame.data[plane], static_cast<std::size_t>(frame.linesize[plane]), rowBytes[plane],
                    static_cast<std::size_t>(rows[plane]));
    }
    return digest.value();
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
