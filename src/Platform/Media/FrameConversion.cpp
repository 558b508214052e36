#include "Platform/Media/FrameConversion.h"

#include "Platform/Media/EncoderThreadPlacement.h"
#include "Runtime/Log.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>

namespace obrisk::media {

std::string x265Threads(int cores, int framesAtOnce) {
    // The fastest preset leaves each frame's rows too little work to keep a pool busy: with a second
    // frame at once a full-size screen takes 8-11 ms a frame on four cores where one frame at a time
    // took 13-19 ms, and about 0.7 of that time on two cores, for 2 MB more. A third frame is no
    // faster on four or eight cores and holds another 37 MB of the encoder's pictures.
    int frameThreads = std::clamp(framesAtOnce, 1, std::clamp(cores, 1, 2));
    return "frame-threads=" + std::to_string(frameThreads) + ":pools=" + std::to_string(std::max(1, cores));
}

void holdEncoderThreads() {
    static const bool said = [] {
        if (!encoderThreadsHeld()) {
            Logger("media").error("The HEVC encoder's threads may leave the cores this process may use: the "
                                  "program does not export the media layer's thread placement.");
        }
        return true;
    }();
    (void)said;
}

namespace frameconversion_detail {

// Pixels a second that one thread of the fastest H.264 preset is given. One such thread converts
// and encodes about 300 million a second of a scrolling phone on a 2.6 GHz core (a full-size frame
// in 10 ms); a third of that leaves a slower or busier core room to keep the rate.
constexpr double x264PixelsPerThread = 100e6;
// Slices past four share the work no more evenly and each costs its own scratch pictures.
constexpr int x264MostThreads = 4;

} // namespace frameconversion_detail

int x264Threads(int cores, int width, int height, int frameRate) {
    using namespace frameconversion_detail;
    // Each slice thread is one more that the screen's own source shares the cores with: on two
    // cores one thread left the phone being recorded drawing 57-58 frames a second where two slices
    // left it 54-57 (52-58 against 48-53 beside a hog of one core), for much the same processor time
    // a frame. Where the cores are short the recording gives way rather than the screen: beside that
    // hog one thread kept fewer of the frames. So half the cores at most, the other half left to the
    // frames' source and the rest of the app.
    const double pixelsASecond =
        static_cast<double>(std::max(0, width)) * std::max(0, height) * std::max(1, frameRate);
    const int needed = static_cast<int>(std::ceil(pixelsASecond / x264PixelsPerThread));
    const int most = std::clamp(cores / 2, 1, x264MostThreads);
    return std::clamp(needed, 1, most);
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
