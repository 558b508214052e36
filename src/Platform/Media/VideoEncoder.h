#pragma once

// A real-time encoder of 32-bit BGRA frames into compressed samples (HEVC when its encoder is
// there, else H.264), without frame reordering, so every frame leaves as soon as it is encoded.
//
//   VideoEncoder encoder({.width = 1170, .height = 2532}, [](EncodedSample sample) { ... });
//   encoder.encode(pixels, bytesPerRow, 40ms);     // the output runs in this thread
//   encoder.flush();                               // what the encoder still holds comes out
//
// Odd sizes lose their last column or row. A key frame starts the stream and follows at least
// every `keyFrameInterval` of presentation time. Errors throw VideoEncoder::Failure with FFmpeg's
// words. Not thread-safe: feed it from one thread at a time. Light header: FFmpeg stays inside.

#include "Platform/Media/EncodedSample.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace obrisk {

class VideoEncoder {
public:
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct Settings {
        int width = 0;
        int height = 0;
        int frameRate = 120;
        bool preferHEVC = true;
        // From 0 (smallest) to 1 (best).
        double quality = 0.8;
        std::chrono::microseconds keyFrameInterval = std::chrono::seconds(2);
        // Several frames in the encoder at once, each leaving a few frames later: what a recording
        // of a full-size screen needs to keep up. Off, every frame leaves as soon as it is encoded
        // (a live stream).
        bool framesInParallel = false;
    };

    using Output = std::function<void(EncodedSample)>;

    VideoEncoder(Settings settings, Output output);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    void encode(const std::uint8_t* pixels, std::size_t bytesPerRow, std::chrono::microseconds at);
    // Drains the encoder; it takes no frames afterwards.
    void flush();

    const std::shared_ptr<const EncodedFormat>& format() const;
    // "libx265" or "libx264".
    const std::string& codecName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk
