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
    class Pictures;

    enum class Container : std::uint8_t { mpeg4, quickTime };
    // H.264, which a real-time screen can afford at full size; or HEVC, smaller files for several
    // times the processor time and memory. A codec whose encoder isn't there fails to open.
    enum class Codec : std::uint8_t { hevc, h264 };
    // A screen recorded as it comes: the encoder's fastest preset without look-ahead, at a fixed
    // quality. Or a finished video: the encoder's best preset, whose own choices (rate, key frames,
    // reordering, look-ahead) stand, for many times the processor time.
    enum class Quality : std::uint8_t { realTime, highest };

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
        Quality quality = Quality::realTime;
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
    // A picture that Pictures of the movie's size converted, encoded as it is: the writer and its
    // encoder refer to it rather than copy it, and `owner` keeps it until they are done, which is
    // once the next picture has been appended or the writer has gone (the last picture is shown again
    // at the end).
    void appendPicture(const std::uint8_t* picture, std::shared_ptr<void> owner,
                       std::chrono::microseconds at);
    // Drains the encoder and writes the trailer; the last frame lasts until `end`, and at least a
    // millisecond.
    void finish(std::chrono::microseconds end);

    // The encoder in use ("libx265" or "libx264").
    const std::string& codecName() const;
    // Whether this computer has an encoder for `codec`.
    static bool available(Codec codec);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// BGRA frames of one size converted into the YUV 4:2:0 pictures a MovieWriter of that size encodes, as
// they arrive: a queue of frames before the encoder then holds 1.5 bytes a pixel instead of 4 (4.5 MB
// for a full-size phone frame instead of 11.9), and the encoder's thread converts nothing.
//
//   MovieWriter::Pictures pictures(1170, 2532);          // throws MovieWriter::Failure
//   PageBlock picture(pictures.bytes());
//   pictures.convert(pixels, bytesPerRow, picture.data());
//   movie.appendPicture(picture.data(), owner, 40ms);
//
// Converts in the caller's thread; it holds no state, so calls may overlap.
class MovieWriter::Pictures {
public:
    Pictures(int width, int height);
    ~Pictures();
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    // The size of one picture.
    std::size_t bytes() const;
    // `pixels`: the frame's rows `bytesPerRow` apart, each of the width at least. Throws Failure.
    void convert(const std::uint8_t* pixels, std::size_t bytesPerRow, std::uint8_t* picture);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk
