#include "Platform/Media/FrameConversion.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>

namespace obrisk::media {

std::string x265Threads(int cores, int framesAtOnce) {
    // Each frame's rows keep about three cores busy; more frames in flight than the cores can work
    // on would only hold more pictures without encoding faster.
    int frameThreads = std::clamp(cores / 3, 1, std::max(1, framesAtOnce));
    return "frame-threads=" + std::to_string(frameThreads) + ":pools=" + std::to_string(std::max(1, cores));
}

PlanarLayout::PlanarLayout(int width, int height) : width(width), height(height) {
    auto aligned = [](int bytes) { return (bytes + 63) / 64 * 64; };
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    strides[0] = aligned(width);
    strides[1] = strides[2] = aligned(chromaWidth);
    offsets[0] = 0;
    offsets[1] = static_cast<std::size_t>(strides[0]) * static_cast<std::size_t>(height);
    offsets[2] = offsets[1] + static_cast<std::size_t>(strides[1]) * static_cast<std::size_t>(chromaHeight);
    bytes = offsets[2] + static_cast<std::size_t>(strides[2]) * static_cast<std::size_t>(chromaHeight);
}

int referPlanar(AVFrame* frame, std::uint8_t* picture, const PlanarLayout& layout,
                void (*release)(void*, std::uint8_t*), void* opaque, bool readOnly) {
    frame->buf[0] =
        av_buffer_create(picture, layout.bytes, release, opaque, readOnly ? AV_BUFFER_FLAG_READONLY : 0);
    if (!frame->buf[0]) {
        return AVERROR(ENOMEM);
    }
    for (int plane = 0; plane < 3; ++plane) {
        frame->data[plane] = picture + layout.offsets[plane];
        frame->linesize[plane] = layout.strides[plane];
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = layout.width;
    frame->height = layout.height;
    return 0;
}

int convertInto(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height, AVFrame* frame) {
    if (!pixels || !frame || frame->width != width || frame->height != height ||
        frame->format != AV_PIX_FMT_YUV420P || bytesPerRow < static_cast<std::size_t>(width) * 4) {
        return AVERROR(EINVAL);
    }
    bgraToPlanar(pixels, bytesPerRow, width, height,
                 PlanarTarget{{frame->data[0], frame->data[1], frame->data[2]},
                              {frame->linesize[0], frame->linesize[1], frame->linesize[2]}});
    return 0;
}

int convertInto(const std::uint8_t* pixels, std::size_t bytesPerRow, std::uint8_t* picture,
                const PlanarLayout& layout) {
    if (!pixels || !picture || bytesPerRow < static_cast<std::size_t>(layout.width) * 4) {
        return AVERROR(EINVAL);
    }
    bgraToPlanar(
        pixels, bytesPerRow, layout.width, layout.height,
        PlanarTarget{{picture + layout.offsets[0], picture + layout.offsets[1], picture + layout.offsets[2]},
                     {layout.strides[0], layout.strides[1], layout.strides[2]}});
    return 0;
}

} // namespace obrisk::media
