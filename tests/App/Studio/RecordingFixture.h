#pragma once

// Real compressed samples for the recording tests (frames of a moving bar encoded by the media
// encoder) and a simulator surface in memory.

#include "Platform/Media/EncodedSample.h"
#include "Platform/Media/VideoEncoder.h"
#include "Platform/Simulator/SimPlatform.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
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
inline std::vector<EncodedSample> encodedSamples(int count, std::chrono::microseconds start = {},
                                                 int width = 64, int height = 96) {
    std::vector<EncodedSample> samples;
    VideoEncoder encoder({.width = width, .height = height},
                         [&](EncodedSample sample) { samples.push_back(std::move(sample)); });
    for (int i = 0; i < count; ++i) {
        auto frame = barFrame(width, height, i);
        encoder.encode(frame->pixels.data(), frame->bytesPerRow, start + std::chrono::milliseconds(40 * i));
    }
    encoder.flush();
    return samples;
}

// A surface in memory whose seed, size and pixel format a test sets.
class MemorySurface final : public SimSurface {
public:
    MemorySurface(std::size_t width, std::size_t height, std::uint32_t format, std::uint32_t seed)
        : width_(width), height_(height), format_(format), seed_(seed), pixels_(width * height * 4) {
        for (std::size_t i = 0; i < pixels_.size(); i += 4) {
            pixels_[i] = 1, pixels_[i + 1] = 2, pixels_[i + 2] = 3, pixels_[i + 3] = 4;
        }
    }
    std::uint32_t surfaceID() const override { return 1; }
    std::uint32_t seed() const override { return seed_; }
    std::size_t width() const override { return width_; }
    std::size_t height() const override { return height_; }
    std::size_t bytesPerRow() const override { return width_ * 4; }
    std::uint32_t pixelFormat() const override { return format_; }
    bool lockReadOnly() override { return true; }
    void unlockReadOnly() override { }
    const std::uint8_t* baseAddress() const override { return pixels_.data(); }
    void bump() { ++seed_; }

private:
    std::size_t width_, height_;
    std::uint32_t format_;
    std::atomic<std::uint32_t> seed_;
    std::vector<std::uint8_t> pixels_;
};

// A private folder for one test, removed with everything in it afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "studio-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
    }

private:
    std::filesystem::path path_;
};

} // namespace obrisk::studio_test
