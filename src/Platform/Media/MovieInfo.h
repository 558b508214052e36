#pragma once

// What a movie file holds, read from its container: its duration and its first video track's
// size and codec (the four-character code, such as "hvc1" or "avc1").
//
//   MovieInfo info = MovieInfo::read("/tmp/raw.mov");      // throws MovieInfo::Failure
//   if (info.video) use(info.video->width, info.video->codec);
//
// Light header: FFmpeg stays inside.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace obrisk {

struct MovieInfo {
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct Video {
        int width = 0;
        int height = 0;
        std::string codec;
    };

    double duration = 0;
    std::optional<Video> video;

    static MovieInfo read(const std::filesystem::path& file);
};

} // namespace obrisk
