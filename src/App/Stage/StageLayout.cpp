/*
 * Sizes and places the device and the welcome window by arithmetic alone. The bezel does not scale
 * with the picture, so picture sides are scaled without it and it is added afterwards. Fitting
 * measures the size phoneSize returns, so its factor applies to the device as drawn, not to the
 * requested long edge.
 */
#include "App/Stage/StageLayout.h"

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
    // The width is already capped to the area, so the two clamps cannot conflict: a 440-wide
    // window centred at x 100 in an area starting at 0 gets -120, then 0.
    double x = std::max(area.minX(), centre.x - width * 0.5);
    x = std::min(x, area.maxX() - width);
    double y = std::max(area.minY(), centre.y - height * 0.5);
    y = std::min(y, area.maxY() - height);
    return {nearest(x), nearest(y), width, height};
}

std::optional<double> StageLayout::actualSizeEdge(std::optional<ShellSize> picture, double scale) {
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        return std::nullopt;
    }
    return std::max(picture->width, picture->height) / scale + bezelPair;
}

double StageLayout::fitFactor(double longEdge, std::optional<ShellSize> picture, ScreenArea screen,
                              SideExtra extra) {
    ShellSize drawn = phoneSize(longEdge, picture);
    // The tighter direction wins: a 368 x 780 device on a 1600 x 1000 screen without extras gives
    // min(852 / 780, 988 / 368), about 1.09.
    return std::min((screen.height - toolbarBand - bottomBand) / drawn.height,
                    (screen.width - sideSlots - extra.left - extra.right) / drawn.width);
}

} // namespace obrisk
