#pragma once

// Reading encoded pictures (PNG, JPEG) into 32-bit BGRA pixels, the layout ImageCodec encodes from.
// Every pixel comes out opaque: a PNG's transparent parts are composed over black, as a screen
// shows them, since the encoders drop the fourth byte and would show a hidden colour instead.
//
//   std::optional<BGRAImage> image = ImageDecoder::decode(bytes);   // nothing when not a picture
//
// Pictures larger than `maxPixels` are refused rather than allocated, so bytes from a device cannot
// make this process reserve gigabytes. Light header: the codec libraries stay inside.

#include "Platform/Image/ImageCodec.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace obrisk {

struct ImageDecoder {
    static constexpr std::size_t maxPixels = std::size_t{1} << 26;

    // The picture the bytes encode, fully decoded; nothing for bytes that are no PNG or JPEG, for a
    // damaged picture and for one beyond maxPixels.
    static std::optional<BGRAImage> decode(std::string_view bytes);
};

} // namespace obrisk
