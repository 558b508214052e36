#include "Platform/Media/FrameConversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sched.h>

#include <algorithm>

namespace obrisk::media {

namespace {

// The caller's pixels, read through a frame that does not own them.
void keepBuffer(void*, std::uint8_t*) { }

} // namespace

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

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

Converter::Converter(int width, int height, int threads) : width_(width), height_(height) {
    scaler_ = sws_alloc_context();
    source_ = av_frame_alloc();
    target_ = av_frame_alloc();
    if (!scaler_ || !source_ || !target_) {
        return;
    }
    av_opt_set_int(scaler_, "srcw", width, 0);
    av_opt_set_int(scaler_, "srch", height, 0);
    av_opt_set_int(scaler_, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(scaler_, "dstw", width, 0);
    av_opt_set_int(scaler_, "dsth", height, 0);
    av_opt_set_int(scaler_, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(scaler_, "sws_flags", SWS_POINT, 0);
    // Bands of rows on threads of the converter's own; past eight the memory is the limit.
    av_opt_set_int(scaler_, "threads", std::clamp(threads, 1, 8), 0);
    if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }
}

Converter::~Converter() {
    sws_freeContext(scaler_);
    av_frame_free(&source_);
    av_frame_free(&target_);
}

int Converter::convert(const std::uint8_t* pixels, std::size_t bytesPerRow, AVFrame* frame) {
    auto* data = const_cast<std::uint8_t*>(pixels);
    av_frame_unref(source_);
    source_->buf[0] = av_buffer_create(data, bytesPerRow * static_cast<std::size_t>(height_), keepBuffer,
                                       nullptr, AV_BUFFER_FLAG_READONLY);
    if (!source_->buf[0]) {
        return AVERROR(ENOMEM);
    }
    source_->data[0] = data;
    source_->linesize[0] = static_cast<int>(bytesPerRow);
    source_->format = AV_PIX_FMT_BGRA;
    source_->width = width_;
    source_->height = height_;
    int code = sws_scale_frame(scaler_, frame, source_);
    av_frame_unref(source_);
    return code;
}

int Converter::convert(const std::uint8_t* pixels, std::size_t bytesPerRow, std::uint8_t* picture,
                       const PlanarLayout& layout) {
    av_frame_unref(target_);
    int code = referPlanar(target_, picture, layout, keepBuffer, nullptr, false);
    if (code >= 0) {
        code = convert(pixels, bytesPerRow, target_);
    }
    av_frame_unref(target_);
    return code;
}

} // namespace obrisk::media
