#include "Devices/Contract/PictureGeometry.h"

#include <algorithm>

namespace obrisk {

std::optional<ShellRect> PictureGeometry::rect(ShellSize picture, ShellSize container) {
    if (container.width < bezelPair || container.height < bezelPair) {
        return std::nullopt;
    }
    ShellRect bounds = ShellRect{0, 0, container.width, container.height}.insetBy(bezel, bezel);
    if (!(picture.width > 0) || !(picture.height > 0) || !(bounds.width > 0) || !(bounds.height > 0)) {
        return bounds;
    }
    double scale = std::min(bounds.width / picture.width, bounds.height / picture.height);
    ShellSize fitted{picture.width * scale, picture.height * scale};
    return ShellRect::around(bounds.centre(), fitted);
}

std::optional<ShellRect> PictureGeometry::phoneFrame(ShellRect area, bool live, ShellSize picture) {
    std::optional<ShellRect> inner = rect(live ? picture : ShellSize{}, area.size());
    if (!inner) {
        return std::nullopt;
    }
    return inner->insetBy(-bezel, -bezel).offsetBy(area.x, area.y);
}

} // namespace obrisk
