#include "shared_screen.h"

#include "screen.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace obrisk::agent::device {

namespace {

struct SharedRGB {
    int r, g, b;
};

// The panel pixel under the upright picture's point (u, v) of a display turned `quarters`
// quarter turns counter-clockwise: the panel is the upright picture turned back.
inline void sharedPanelPoint(int quarters, double u, double v, int panelWidth, int panelHeight, double& x,
                             double& y) {
    switch (quarters) {
    case 1:
        x = panelWidth - 1 - v;
        y = u;
        break;
    case 2:
        x = panelWidth - 1 - u;
        y = panelHeight - 1 - v;
        break;
    case 3:
        x = v;
        y = panelHeight - 1 - u;
        break;
    default:
        x = u;
        y = v;
        break;
    }
}

inline SharedRGB sharedSample(const std::uint8_t* bgra, int panelWidth, int panelHeight,
                              std::size_t bytesPerRow, double x, double y) {
    x = std::clamp(x, 0.0, static_cast<double>(panelWidth - 1));
    y = std::clamp(y, 0.0, static_cast<double>(panelHeight - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, panelWidth - 1), y1 = std::min(y0 + 1, panelHeight - 1);
    const int fx = static_cast<int>((x - x0) * 256), fy = static_cast<int>((y - y0) * 256);
    auto at = [&](int px, int py) { return bgra + static_cast<std::size_t>(py) * bytesPerRow + 4u * px; };
    const std::uint8_t *a = at(x0, y0), *b = at(x1, y0), *c = at(x0, y1), *d = at(x1, y1);
    auto mix = [&](int channel) {
        const int top = a[channel] * (256 - fx) + b[channel] * fx;
        const int bottom = c[channel] * (256 - fx) + d[channel] * fx;
        return (top * (256 - fy) + bottom * fy + (1 << 15)) >> 16;
    };
    return {mix(2), mix(1), mix(0)};
}

} // namespace

void panelToI420(const std::uint8_t* bgra, int panelWidth, int panelHeight, std::size_t bytesPerRow,
                 int rotation, int width, int height, std::uint8_t* yuv) {
    const int quarters = ((rotation / 90) % 4 + 4) % 4;
    const bool sideways = quarters % 2 == 1;
    const int uprightWidth = sideways ? panelHeight : panelWidth;
    const int uprightHeight = sideways ? panelWidth : panelHeight;
    const double scaleX = static_cast<double>(uprightWidth) / width;
    const double scaleY = static_cast<double>(uprightHeight) / height;

    std::vector<SharedRGB> row0(static_cast<std::size_t>(width)), row1(static_cast<std::size_t>(width));
    std::uint8_t* yPlane = yuv;
    std::uint8_t* uPlane = yPlane + static_cast<std::size_t>(width) * height;
    std::uint8_t* vPlane = uPlane + static_cast<std::size_t>(chromaWidth(width)) * chromaHeight(height);
    auto fillRow = [&](int row, std::vector<SharedRGB>& out) {
        const double v = (row + 0.5) * scaleY - 0.5;
        for (int col = 0; col < width; ++col) {
            const double u = (col + 0.5) * scaleX - 0.5;
            double x, y;
            sharedPanelPoint(quarters, u, v, panelWidth, panelHeight, x, y);
            SharedRGB p = sharedSample(bgra, panelWidth, panelHeight, bytesPerRow, x, y);
            out[static_cast<std::size_t>(col)] = p;
            yPlane[static_cast<std::size_t>(row) * width + col] =
                static_cast<std::uint8_t>(16 + ((66 * p.r + 129 * p.g + 25 * p.b + 128) >> 8));
        }
    };
    for (int row = 0; row < height; row += 2) {
        fillRow(row, row0);
        const bool pair = row + 1 < height;
        if (pair) {
            fillRow(row + 1, row1);
        }
        const std::vector<SharedRGB>& below = pair ? row1 : row0;
        for (int col = 0; col < width; col += 2) {
            const int next = std::min(col + 1, width - 1);
            const auto c = static_cast<std::size_t>(col), n = static_cast<std::size_t>(next);
            const int r = (row0[c].r + row0[n].r + below[c].r + below[n].r + 2) / 4;
            const int g = (row0[c].g + row0[n].g + below[c].g + below[n].g + 2) / 4;
            const int b = (row0[c].b + row0[n].b + below[c].b + below[n].b + 2) / 4;
            const std::size_t at = static_cast<std::size_t>(row / 2) * chromaWidth(width) + col / 2;
            uPlane[at] = static_cast<std::uint8_t>(
                std::clamp(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8), 0, 255));
            vPlane[at] =
                static_cast<std::uint8_t>(std::clamp(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8), 0, 255));
        }
    }
}

} // namespace obrisk::agent::device
