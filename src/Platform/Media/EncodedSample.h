#pragma once

// Compressed video as it travels between an encoder, a device stream and a movie file: a format
// (codec, size and parameter sets) shared by the samples that use it, and samples whose bytes are
// NAL units each preceded by a 4-byte big-endian length, stamped with a presentation time.
// A sample may instead carry a decoded picture (32-bit BGRA) that still has to be encoded.
// Light header: standard library only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace obrisk {

enum class VideoCodec : std::uint8_t { h264, hevc };

struct EncodedFormat {
    VideoCodec codec = VideoCodec::hevc;
    int width = 0;
    int height = 0;
    // The parameter sets (VPS, SPS, PPS), each after a start code.
    std::vector<std::uint8_t> parameterSets;
    bool operator==(const EncodedFormat&) const = default;
};

// A decoded picture: 32-bit pixels, blue first.
struct PixelFrame {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
};

struct EncodedSample {
    // None for a sample that came without a format description.
    std::shared_ptr<const EncodedFormat> format;
    std::vector<std::uint8_t> data;
    std::chrono::microseconds presentationTime{0};
    // Set when the sample carries a decoded picture rather than compressed bytes.
    std::shared_ptr<const PixelFrame> picture;
};

namespace nal {

// NAL units after start codes (3 or 4 bytes) into units after 4-byte lengths, and back.
std::vector<std::uint8_t> lengthPrefixed(const std::uint8_t* annexB, std::size_t size);
std::vector<std::uint8_t> annexB(const std::vector<std::uint8_t>& lengthPrefixed);

} // namespace nal

} // namespace obrisk
