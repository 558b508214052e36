#pragma once

// FFmpeg's words for an error code, and the checks that throw them as a layer's own failure.
// Private to the media layer: pulls FFmpeg's error header.

#include "Platform/FFmpeg/FFmpegLibraries.h"

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace obrisk::media {

inline std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Throws Failure("<what>: <FFmpeg's words>") for a negative code.
template <class Failure>
void avCheck(int code, const char* what) {
    if (code < 0) {
        throw Failure(std::string(what) + ": " + avErrorText(code));
    }
}

// Throws Failure naming the library when FFmpeg cannot be used on this machine: the first thing
// every kind of media work does, so that a missing library fails that work alone.
template <class Failure>
void requireFFmpeg() {
    if (std::string why = ffmpeg::unavailable(); !why.empty()) {
        throw Failure(why);
    }
}

} // namespace obrisk::media
