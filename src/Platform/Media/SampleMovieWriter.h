#pragma once

// A QuickTime or MPEG-4 movie written from compressed samples as they are, without re-encoding.
// Each sample lasts until the next one; the last lasts until the end given to finish().
//
//   SampleMovieWriter movie("/tmp/raw.mov", *firstSample.format, {});
//   movie.write(sample, 0us);                 // times from the movie's start, strictly increasing
//   movie.finish(2s);
//
// Written in fragments (every `fragmentInterval` by default) so that a recording cut short still
// plays up to its last fragment. Errors throw SampleMovieWriter::Failure with FFmpeg's words.
// Not thread-safe. Light header: FFmpeg stays inside.

#include "Platform/Media/EncodedSample.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace obrisk {

class SampleMovieWriter {
public:
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct Settings {
        bool quickTime = true;
        std::chrono::microseconds fragmentInterval = std::chrono::seconds(2);
    };

    SampleMovieWriter(const std::filesystem::path& file, const EncodedFormat& format, Settings settings);
    ~SampleMovieWriter();
    SampleMovieWriter(const SampleMovieWriter&) = delete;
    SampleMovieWriter& operator=(const SampleMovieWriter&) = delete;

    // `at`: the sample's time in the movie; later than every earlier sample's.
    void write(const EncodedSample& sample, std::chrono::microseconds at, bool keyFrame);
    // Writes the held sample and the trailer.
    void finish(std::chrono::microseconds end);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk
