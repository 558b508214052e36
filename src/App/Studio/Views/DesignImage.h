#pragma once

// Reading a design to compare with the device's screen, in the formats Studio offers: PNG, JPEG and
// TIFF through the toolkit's image readers, SVG drawn at its own size by the toolkit's SVG renderer,
// a PDF's first page at its own size, and HEIC. What a file is is read from its first bytes, not its
// name. A format is offered to the person only when this system can read it.
//
//   std::optional<RasterImage> design = DesignImage::read("/home/me/login.heic");
//   QFileDialog::getOpenFileName(parent, title, folder, DesignImage::dialogFilter());
//
// Files larger than maxFileBytes, and pictures larger than ImageDecoder::maxPixels, are refused
// rather than read. Main thread only (the toolkit's readers).

#include "Platform/Image/RasterImage.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

namespace DesignImage {

inline constexpr std::uintmax_t maxFileBytes = std::uintmax_t{256} << 20;

struct Format {
    std::string name; // "PNG", "JPEG", "PDF", "SVG", "HEIC", "TIFF"
    std::vector<std::string> suffixes; // without the dot
};

// The offered formats this system reads, in the order the dialog names them.
std::vector<Format> readable();
// The open dialog's one filter: "Images (*.png *.jpg …)" over the readable formats' suffixes.
QString dialogFilter();
// The picture in the file, in BGRA pixels; none when it is no picture Studio reads.
std::optional<RasterImage> read(const std::filesystem::path& file);

} // namespace DesignImage

} // namespace obrisk
