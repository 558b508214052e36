#include "App/Shell/StageLayout.h"

#include <algorithm>

namespace obrisk {

ShellSize StageLayout::phoneSize(double longEdge, std::optional<ShellSize> picture) {
    // NaN compares false, so a side that is not a number counts as no picture.
    if (!picture || !(picture->width > 0) || !(picture->height > 0)) {
        return {nearest(longEdge * 0.5), longEdge};
    }
    double w = picture->width;
    double h = picture->height;
    double longSide = w <= h ? h : w;
    double edge = std::min(longSide + bezelPair, longEdge);
    if (w > h) {
        return {edge, nearest((edge - bezelPair) * h / w + bezelPair)};
    }
    return {nearest((edge - bezelPair) * w / h + bezelPair), edge};
}

ShellRect StageLayout::welcomeFrame(ShellPoint centre, ShellRect area) {
    double width = std::min(area.width, welcomeWidth);
    double height = std::min(area.height, welcomeHeight);
    double x = std::max(area.minX(), centre.x - width * 0.5);
    x = std::min(x, area.maxX() - width);
    double y = std::max(area.minY(), centre.y - height * 0.5);
    y = std::min(y, area.maxY() - height);
    return {nearest(x), nearest(y), width, height};
}

std::optional<ShellRect> PictureGeometry::rect(ShellSize picture, ShellSize container) {
    if (container.width < StageLayout::bezelPair || container.height < StageLayout::bezelPair) {
        return std::nullopt;
    }
    ShellRect bounds =
        ShellRect{0, 0, container.width, container.height}.insetBy(StageLayout::bezel, StageLayout::bezel);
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
    return inner->insetBy(-StageLayout::bezel, -StageLayout::bezel).offsetBy(area.x, area.y);
}

} // namespace obrisk
