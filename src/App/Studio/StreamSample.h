#pragma once

// Judging compressed video samples: whether one holds a key frame, read from its NAL headers only
// (never the slice data).
//
//   bool key = StreamSample::isKeyFrame(sample);               // needs a format and data
//   bool idr = StreamSample::isKeyFrame(bytes, /*hevc*/ false);
//
// Plain functions, safe from any thread.

#include "Platform/Media/EncodedSample.h"

#include <cstdint>
#include <vector>

namespace obrisk::StreamSample {

bool isKeyFrame(const EncodedSample& sample);
// `bytes`: NAL units each after a 4-byte big-endian length.
bool isKeyFrame(const std::vector<std::uint8_t>& bytes, bool hevc);

} // namespace obrisk::StreamSample
