#pragma once

// Reading HEIC (HEIF with HEVC-coded pictures, what phones take photos and screenshots in) into
// straight-alpha BGRA pixels, through libheif.
//
//   if (HeifDecoder::recognises(head) && HeifDecoder::available()) image = HeifDecoder::decode(bytes);
//
// Pictures larger than ImageDecoder::maxPixels are refused rather than allocated. Light header: the
// library stays inside.

#include "Platform/Image/RasterImage.h"

#include <optional>
#include <string_view>

namespace obrisk {

struct HeifDecoder {
    // Whether the bytes begin as a HEIF file (its first few dozen bytes are enough).
    static bool recognises(std::string_view head);
    // Whether this system decodes HEVC-coded HEIF pictures.
    static bool available();
    // The file's primary picture with its rotation and mirroring applied, opaque where it has no
    // alpha; none for a damaged file, one without a decoder here, or one beyond maxPixels.
    static std::optional<RasterImage> decode(std::string_view bytes);
};

} // namespace obrisk
