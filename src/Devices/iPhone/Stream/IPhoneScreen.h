#pragma once

// What part of a decoded iPhone picture is the phone's screen. The bridge may pad the picture to
// the right and at the bottom; the screen sits at the top left. The visible size is picked from the
// known iPhone and iPad screen sizes that fit the picture with little slack, checked against where
// bright pixels lie in the luma plane. A luma plane also gives the picture's change signature.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace obrisk {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The 8-bit luma plane of a planar picture; `data` is null for a picture that is not planar.
struct LumaPlane {
    const std::uint8_t* data = nullptr;
    std::size_t bytesPerRow = 0;
    int width = 0;
    int height = 0;
};

namespace IPhoneScreen {

// Portrait screen sizes in pixels, width first.
std::span<const PixelSize> nativeSizes();

// The sizes that fit a W x H picture, oriented like it, with at most 31 extra pixels on the short
// edge and 63 on the long one; smallest area first, ties in table order.
std::vector<PixelSize> candidates(int width, int height);

// How far bright luma (above 40) reaches outside the smallest candidate; (0, 0) when nothing does,
// the picture's own size when it is not planar or has no candidate.
PixelSize contentExtent(const LumaPlane& plane);

// The candidate that holds the extent within 16 pixels, else the picture's own size.
PixelSize choose(int width, int height, PixelSize extent);

// FNV-1a over every 16th byte of every 16th row; none for a picture that is not planar.
std::optional<std::uint64_t> signature(const LumaPlane& plane);

} // namespace IPhoneScreen

// Change detection between consecutive pictures.
class FrameChange {
public:
    // Whether the picture differs from the previous one; a picture without a signature always does.
    bool observe(std::optional<std::uint64_t> signature);
    std::int64_t changed() const { return changed_; }

private:
    std::optional<std::uint64_t> last_;
    std::int64_t changed_ = 0;
};

} // namespace obrisk
