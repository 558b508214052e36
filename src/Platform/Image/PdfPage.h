#pragma once

// The first page of a PDF document as a picture (poppler): drawn on white at the page's own size,
// a point to a pixel, in BGRA pixels.
//
//   if (PdfPage::recognises(head)) image = PdfPage::first(bytes);
//
// A page larger than ImageDecoder::maxPixels is refused rather than drawn. Light header: the
// library stays inside.

#include "Platform/Image/RasterImage.h"

#include <optional>
#include <string_view>

namespace obrisk {

struct PdfPage {
    // Whether the bytes begin as a PDF document.
    static bool recognises(std::string_view head);
    // None for a damaged, locked or empty document, or a page beyond maxPixels.
    static std::optional<RasterImage> first(std::string_view bytes);
};

} // namespace obrisk
