#include "screen.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace obrisk::agent::device {

void syntheticFrame(std::uint32_t index, int width, int height, std::uint8_t* yuv) {
    // A diagonal ramp that slides with the index plus a bright square that walks across the picture:
    // smooth enough to encode cheaply, different enough between neighbours to identify a frame.
    // Row `row` reads 32 + ((2 col + k) % 160) with k = (row + index % 160 × 11) % 160: a copy of one
    // of two lines (k even, k odd) from column k / 2 on, so a frame costs a copy per row, not a
    // division per pixel (the display runs beside a busy machine's work).
    std::uint8_t* y = yuv;
    const std::size_t lineLength = static_cast<std::size_t>(width) + 80;
    std::vector<std::uint8_t> even(lineLength), odd(lineLength);
    for (std::size_t j = 0; j < lineLength; ++j) {
        even[j] = static_cast<std::uint8_t>(32 + (2 * j) % 160);
        odd[j] = static_cast<std::uint8_t>(32 + (2 * j + 1) % 160);
    }
    const int shift = static_cast<int>(index % 160) * 11;
    for (int row = 0; row < height; ++row) {
        const int k = (row + shift) % 160;
        const std::uint8_t* line = (k % 2 == 0 ? even.data() : odd.data()) + k / 2;
        std::memcpy(y + static_cast<std::size_t>(row) * width, line, static_cast<std::size_t>(width));
    }
    const int side = std::max(1, std::min(width, height) / 4);
    const int span = std::max(1, width - side);
    const int left = static_cast<int>((index * 5) % static_cast<std::uint32_t>(span));
    const int top = std::max(0, (height - side) / 2);
    for (int row = top; row < std::min(height, top + side); ++row) {
        std::memset(y + static_cast<std::size_t>(row) * width + left, 235, static_cast<std::size_t>(side));
    }
    const std::size_t chroma = static_cast<std::size_t>(chromaWidth(width)) * chromaHeight(height);
    std::uint8_t* u = y + static_cast<std::size_t>(width) * height;
    std::uint8_t* v = u + chroma;
    std::memset(u, 64 + static_cast<int>(index % 16) * 8, chroma);
    std::memset(v, 192 - static_cast<int>(index % 16) * 8, chroma);
}

} // namespace obrisk::agent::device
