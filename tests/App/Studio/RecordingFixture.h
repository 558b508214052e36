#pragma once

// Real compressed samples for the recording tests: frames of a moving bar encoded by the media
// encoder.

#include "Platform/Media/VideoEncoder.h"
#include "Platform/Media/VideoSample.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace obrisk::studio_test {

inline std::shared_ptr<PixelFrame> barFrame(int width, int height, int step) {
    auto frame = std::make_shared<PixelFrame>();
    frame->width = width;
    frame->height = height;
    frame->bytesPerRow = static_cast<std::size_t>(width) * 4;
    frame->pixels.assign(frame->bytesPerRow * static_cast<std::size_t>(height), 40);
    int bar = (step * 8) % height;
    for (int y = bar; y < std::min(height, bar + 8); ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = frame->pixels.data() + frame->bytesPerRow * y + x * 4;
            pixel[0] = 30, pixel[1] = 200, pixel[2] = 250, pixel[3] = 255;
        }
    }
    return frame;
}

// `count` samples, 40 ms apart from `start`, the first a key frame.
inline std::vector<VideoSample> encodedSamples(int count, std::chrono::microseconds start = {},
                                               int width = 64, int height = 96) {
    std::vector<VideoSample> samples;
    VideoEncoder encoder({.width = width, .height = height},
                         [&](VideoSample sample) { samples.push_back(std::move(sample)); });
    for (int i = 0; i < count; ++i) {
        auto frame = barFrame(width, height, i);
        encoder.encode(frame->pixels.data(), frame->bytesPerRow, start + std::chrono::milliseconds(40 * i));
    }
    encoder.flush();
    return samples;
}

} // namespace obrisk::studio_test
