#include "IPhoneScreen.h"

#include <algorithm>
#include <array>

namespace obrisk {

namespace {

constexpr std::array<PixelSize, 23> sizes{{
    {640, 1136},  {750, 1334},  {828, 1792},  {1080, 1920}, {1080, 2340}, {1125, 2436},
    {1170, 2532}, {1179, 2556}, {1206, 2622}, {1242, 2208}, {1242, 2688}, {1260, 2736},
    {1284, 2778}, {1290, 2796}, {1320, 2868}, {1488, 2266}, {1536, 2048}, {1620, 2160},
    {1640, 2360}, {1668, 2224}, {1668, 2388}, {2048, 2732}, {2064, 2752},
}};

constexpr std::uint8_t bright = 40;
constexpr int sample = 16;

} // namespace

std::span<const PixelSize> IPhoneScreen::nativeSizes() {
    return sizes;
}

std::vector<PixelSize> IPhoneScreen::candidates(int width, int height) {
    const bool landscape = height < width;
    std::vector<PixelSize> kept;
    for (PixelSize size : sizes) {
        if (landscape) {
            std::swap(size.width, size.height);
        }
        if (size.width > width || size.height > height) {
            continue;
        }
        const int slackX = landscape ? 64 : 32;
        const int slackY = landscape ? 32 : 64;
        if (width - size.width < slackX && height - size.height < slackY) {
            kept.push_back(size);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](PixelSize a, PixelSize b) {
        return static_cast<long>(a.width) * a.height < static_cast<long>(b.width) * b.height;
    });
    return kept;
}

PixelSize IPhoneScreen::contentExtent(const LumaPlane& plane) {
    const auto options = candidates(plane.width, plane.height);
    if (!plane.data || options.empty()) {
        return {plane.width, plane.height};
    }
    const PixelSize smallest = options.front();
    PixelSize extent;
    for (int row = 0; row < plane.height; ++row) {
        const std::uint8_t* line = plane.data + static_cast<std::size_t>(row) * plane.bytesPerRow;
        // Only what lies outside the smallest candidate can move the choice; scanning from the
        // right finds the row's furthest bright byte first.
        const int from = row < smallest.height ? smallest.width : 0;
        for (int column = plane.width - 1; column >= from; --column) {
            if (line[column] > bright) {
                extent.width = std::max(extent.width, column + 1);
                extent.height = row + 1;
                break;
            }
        }
    }
    return extent;
}

PixelSize IPhoneScreen::choose(int width, int height, PixelSize extent) {
    for (PixelSize size : candidates(width, height)) {
        if (size.width + 16 >= extent.width && size.height + 16 >= extent.height) {
            return size;
        }
    }
    return {width, height};
}

std::optional<std::uint64_t> IPhoneScreen::signature(const LumaPlane& plane) {
    if (!plane.data) {
        return std::nullopt;
    }
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int row = 0; row < plane.height; row += sample) {
        const std::uint8_t* line = plane.data + static_cast<std::size_t>(row) * plane.bytesPerRow;
        for (int column = 0; column < plane.width; column += sample) {
            hash ^= line[column];
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

bool FrameChange::observe(std::optional<std::uint64_t> signature) {
    const bool changed = !signature || !last_ || *signature != *last_;
    if (changed) {
        ++changed_;
    }
    last_ = signature;
    return changed;
}

} // namespace obrisk
