#pragma once

// What a decoded picture holds: the decoder's own frame, kept until someone asks for pixels. Seen
// only by the .cpp files that make pictures, so FFmpeg's headers stay out of every public header.

#include "Devices/Stream/DecodedPicture.h"
#include "Devices/Stream/StreamCodec.h"

namespace obrisk {

struct DecodedPicture::Frame {
    streamcodec::Frame frame;
};

} // namespace obrisk
