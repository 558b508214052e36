#pragma once

// The host build's second screen source: a testbed phone's screen in shared memory (32-bit pixels,
// blue first, in the panel's portrait layout with the interface drawn turned for the rotation).
// A frame for the encoder is that panel turned upright for the display's rotation, scaled to the
// capture size and converted to I420 (BT.601, limited range).

#include <cstddef>
#include <cstdint>

namespace obrisk::agent::device {

// Converts one panel picture (`panelWidth` x `panelHeight` pixels, rows `bytesPerRow` apart) to an
// upright I420 frame of `width` x `height` for a display turned `rotation` degrees (0, 90, 180 or
// 270: that many degrees counter-clockwise from the panel's natural portrait), bilinearly sampled.
void panelToI420(const std::uint8_t* bgra, int panelWidth, int panelHeight, std::size_t bytesPerRow,
                 int rotation, int width, int height, std::uint8_t* yuv);

} // namespace obrisk::agent::device
