#pragma once

// BGRA pixels into the planes of a YUV 4:2:0 picture, as the H.264 encoders take it: BT.601 studio
// range (what players and a browser's decoder assume of a stream that says nothing else), luma
// from each pixel and chroma from the average of each 2 × 2 block.
//
//   media::PlanarTarget target{{y, u, v}, {yStride, uStride, vStride}};
//   media::bgraToPlanar(pixels, bytesPerRow, 1170, 2532, target);
//
// Runs in the caller's thread, on vector units as wide as the processor has: a full-size phone
// frame takes about a millisecond, a small share of its encoding. Light header.

#include <cstddef>
#include <cstdint>

namespace obrisk::media {

// The cores this process may run on, not the machine's (a `taskset` narrows them).
int usableCores();

struct PlanarTarget {
    std::uint8_t* planes[3];
    std::ptrdiff_t strides[3];
};

// `pixels`: `height` rows of `width` BGRA pixels, `bytesPerRow` apart. Both sides even and positive
// (the caller pads an odd one); alpha is ignored.
void bgraToPlanar(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                  const PlanarTarget& target);

// The same bytes, for a caller that waits for the picture (a live stream's next frame): a large
// picture is cut into bands of rows that the blocking pool converts side by side with the caller's
// own, one band a core up to four (a small picture stays in one). The conversion waits on memory
// more than it computes, so a full-size phone frame is ready about a millisecond sooner on four
// cores, for the same processor time.
void bgraToPlanarInBands(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                         const PlanarTarget& target);

namespace planar_detail {
// The same without vector instructions, which the wide path must match byte for byte.
void bgraToPlanarPlain(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                       const PlanarTarget& target);
// In `bands` bands (fewer when the picture has not two rows for each), whatever the cores and size.
void bgraToPlanarInBands(const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height,
                         const PlanarTarget& target, int bands);
} // namespace planar_detail

} // namespace obrisk::media
