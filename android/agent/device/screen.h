#pragma once

// The host build's screen: a synthetic display whose frames are a pure function of their index
// and size, so a reader of the stream can tell exactly which frame it decoded.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace obrisk::agent::device {

// One I420 picture: the Y plane, then U and V at half resolution (rounded up).
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::int64_t ptsMicros = 0;
    std::vector<std::uint8_t> yuv;
};

inline int chromaWidth(int width) {
    return (width + 1) / 2;
}
inline int chromaHeight(int height) {
    return (height + 1) / 2;
}
inline std::size_t frameBytes(int w, int h) {
    return static_cast<std::size_t>(w) * h + 2u * chromaWidth(w) * chromaHeight(h);
}

// Frame `index` of the synthetic display rendered at width x height.
void syntheticFrame(std::uint32_t index, int width, int height, std::uint8_t* yuv);

// Presentation time of frame `index` at `fps` frames per second.
inline std::int64_t syntheticPts(std::uint32_t index, int fps) {
    return static_cast<std::int64_t>(index) * 1'000'000 / (fps > 0 ? fps : 60);
}

} // namespace obrisk::agent::device
