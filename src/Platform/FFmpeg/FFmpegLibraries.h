#pragma once

// Whether FFmpeg can be used in this process. Its libraries are mapped at their first use, so a
// machine without them finds out then: the work that needs them asks first and fails alone, with
// the library named, while the process goes on serving.
//
//   if (std::string why = ffmpeg::unavailable(); !why.empty()) throw Failure(why);
//
// Light header.

#include <string>

namespace obrisk::ffmpeg {

// Why FFmpeg cannot be used, naming the first of its libraries that cannot be loaded; empty once
// all of them are mapped. Maps them.
std::string unavailable();

} // namespace obrisk::ffmpeg
