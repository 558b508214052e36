#pragma once

// Device pictures as PNG files: the encoding every copy and save uses, the person's folders for
// pictures and recordings, and the names the files get.
//
//   std::string bytes = Screenshots::png(picture);             // 8-bit sRGB, whatever the source
//   auto file = Screenshots::save(picture, "iPhone 16");
//   // ~/Pictures/Obrisk Devices/iPhone 16 2025-01-31T09.05.07Z.png
//
// Files are created exclusively: a second save of the same name in the same second gets "-2"
// ("-3", ...) before the extension instead of replacing the first. Names pass through
// fileSafeName inside these functions, so no caller can skip it.
// Light header: standard library only.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace obrisk {

struct BGRAImage;
struct RasterImage;

namespace Screenshots {

inline constexpr std::string_view folderName = "Obrisk Devices";
inline constexpr std::string_view encodingFailure = "The screenshot could not be encoded.";

// PNG bytes of the picture redrawn in 8-bit sRGB at its own size; BackendFailure unavailable
// "The screenshot could not be encoded." when the picture cannot be read or encoded.
std::string png(const RasterImage& image);

// The picture redrawn as opaque 8-bit sRGB, blue first, at its own size; the picture must be valid.
BGRAImage eightBit(const RasterImage& image);

// "/" and ":" become "-", and a leading "." becomes "-"; nothing else changes.
std::string fileSafeName(std::string_view name);

// The UTC time as "2025-01-31T09.05.07Z" (ISO 8601 to the second, ":" written as ".").
std::string stamp(std::chrono::system_clock::time_point at);

// Creates "<folder>/<safe name> <stamp><suffix><extension>" exclusively (suffix "", "-2", "-3",
// ...) and returns it, empty and open to nobody; the folder is made when missing. Throws the file
// system's error.
std::filesystem::path reserve(const std::filesystem::path& folder, std::string_view name,
                              std::chrono::system_clock::time_point at, std::string_view extension);

// Encodes the picture and writes it into a file reserved in `folder`; returns the file. Nothing
// is left behind when encoding or writing fails.
std::filesystem::path save(const RasterImage& image, std::string_view name,
                           const std::filesystem::path& folder, std::chrono::system_clock::time_point at);
// The same into "Obrisk Devices" of the person's Pictures folder.
std::filesystem::path save(const RasterImage& image, std::string_view name);

// "Obrisk Devices" in the person's Pictures and Videos folders (not created here).
std::filesystem::path picturesFolder();
std::filesystem::path moviesFolder();

} // namespace Screenshots

} // namespace obrisk
