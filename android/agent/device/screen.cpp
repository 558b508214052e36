#include "screen.h"

#include <algorithm>
#include <cstring>

namespace obrisk::agent::device {

void syntheticFrame(std::uint32_t index, int width, int height, std::uint8_t* yuv) {
    // A diagonal ramp that slides with the index plus a bright square that walks across the picture:
    // smooth enough to encode cheaply, different enough between neighbours to identify a frame.
    std::uint8_t* y = yuv;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            y[static_cast<std::size_t>(row) * width + col] =
                static_cast<std::uint8_t>(32 + ((col * 2 + row + static_cast<int>(index % 160) * 11) % 160));
        }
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
