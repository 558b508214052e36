#pragma once

// Encoding device pictures: 32-bit pixels in memory order blue, green, red and a fourth byte that
// is ignored (opaque), rows `bytesPerRow` apart, in sRGB.
//
//   BGRAView view{pixels, 1170, 2532, 1170 * 4};
//   std::string png = ImageCodec::png(view);
//   std::string jpeg = ImageCodec::jpeg(view, 0.8);
//   BGRAImage turned = ImageCodec::rotate(view, 1);    // a quarter turn counter-clockwise
//   BGRAImage small = ImageCodec::scale(view, 461, 1000);
//
// Failures throw ImageCodec::Failure. Light header: the codec libraries stay inside.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrisk {

struct BGRAView {
    const std::uint8_t* pixels = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRow = 0;
};

struct BGRAImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels; // rows of width × 4 bytes

    BGRAView view() const { return {pixels.data(), width, height, width * 4}; }
};

struct ImageCodec {
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static std::string png(const BGRAView& image);
    // `quality` 0 to 1 (held to that range).
    static std::string jpeg(const BGRAView& image, double quality);
    // Turns the picture by `quarterTurns` quarter turns counter-clockwise (0 to 3; others modulo 4).
    static BGRAImage rotate(const BGRAView& image, int quarterTurns);
    // Resamples to width × height by averaging the source pixels each target pixel covers.
    static BGRAImage scale(const BGRAView& image, std::size_t width, std::size_t height);
};

} // namespace obrisk
