#pragma once

// The frames of a movie file's first video track, decoded in presentation order into 32-bit BGRA
// pictures, each with its time in seconds from the movie's start.
//
//   MovieReader movie("/tmp/raw.mov");                       // throws MovieReader::Failure
//   while (auto frame = movie.next()) use(frame->picture, frame->time);
//   auto shown = movie.seek(2.5);                            // the exact frame at 2.5 s
//
// Not thread-safe. Light header: FFmpeg stays inside.

#include "Platform/Media/EncodedSample.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace obrisk {

class MovieReader {
public:
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct Frame {
        double time = 0;
        PixelFrame picture;
    };

    explicit MovieReader(const std::filesystem::path& file);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    // The next frame; none at the end.
    std::optional<Frame> next();
    // The same, its picture written into the memory of `room` where that holds it (the pixels of
    // a frame taken before): a new frame's pages cost more to fault in than its decoding does.
    std::optional<Frame> next(std::vector<std::uint8_t> room);
    // The frame shown at `seconds`: the last one at or before it (the first one for an earlier
    // time), decoded from the key frame before it. next() then goes on after it. None for a movie
    // without frames.
    std::optional<Frame> seek(double seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk
