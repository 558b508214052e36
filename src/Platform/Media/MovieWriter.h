#pragma once

// A movie file written from timed 32-bit BGRA frames: H.264 (or HEVC) video in an MPEG-4 or QuickTime
// container, each frame at its own presentation time (variable frame rate), with a display
// rotation stored in the file rather than applied to the pixels.
//
//   MovieWriter movie("/tmp/take.mov", {.width = 1170, .height = 2532, .container =
//   MovieWriter::Container::quickTime}); movie.append(pixels, bytesPerRow, 0ms); movie.append(pixels,
//   bytesPerRow, 40ms);     // 40 ms later in the movie movie.finish(2s);                             // the
//   movie lasts until 2 s
//
// Encoding happens in the caller's thread; feed it from a thread of its own. Errors throw
// MovieWriter::Failure with FFmpeg's words. Light header: FFmpeg stays inside.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace obrisk {

class MovieWriter {
public:
    enum class Container : std::uint8_t { mpeg4, quickTime };
    // H.264, which a real-time screen can afford at full size; or HEVC when its encoder is there
    // (else H.264), smaller files for several times the processor time and memory.
    enum class Codec : std::uint8_t { hevcPreferred, h264 };

    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct Settings {
        int width = 0;
        int height = 0;
        Container container = Container::mpeg4;
        // Degrees counter-clockwise that a player turns the picture by when it shows it.
        double rotation = 0;
        Codec codec = Codec::h264;
        // Above 0: a constant frame rate; every appended frame takes the whole frame time nearest
        // its own (just past the previous one), and `finish` repeats the last one up to the end.
        int constantFrameRate = 0;
    };

    // Opens the file and the encoder; writes the header.
    MovieWriter(const std::filesystem::path& file, Settings settings);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // One frame of width × height BGRA pixels at `at` from the movie's start; a time not after the
    // previous frame's is moved just past it.
    void append(const std::uint8_t* pixels, std::size_t bytesPerRow, std::chrono::microseconds at);
    // The same in two steps: `take` reads the pixels into the writer's own picture, so their buffer
    // may be filled again at once, and `appendTaken` encodes that picture, waiting while the encoder
    // has as many frames in hand as it works on at once.
    void take(const std::uint8_t* pixels, std::size_t bytesPerRow);
    void appendTaken(std::chrono::microseconds at);
    // Drains the encoder and writes the trailer; the last frame lasts until `end`, and at least a
    // millisecond.
    void finish(std::chrono::microseconds end);

    // The encoder in use ("libx265" or "libx264").
    const std::string& codecName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk
