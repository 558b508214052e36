#include "App/Stage/DeviceWindowGeometry.h"

#include "App/Stage/StageLayout.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

ShellSize DeviceWindowGeometry::initialContent(std::optional<ShellSize> picture, double longEdge) {
    ShellSize phone = StageLayout::phoneSize(std::min(longEdge, largestInitialLongEdge), picture);
    return {std::max(phone.width + chromeWidth, contentMinimum.width), phone.height + chromeHeight};
}

ShellRect DeviceWindowGeometry::moved(const ShellRect& window, ShellPoint topLeft, const ShellRect& visible) {
    double x = std::min(std::max(topLeft.x, visible.minX()),
                        std::max(visible.minX(), visible.maxX() - window.width));
    double lowest = visible.maxY() - window.height;
    double y = std::max(std::min(topLeft.y, lowest), std::min(visible.minY(), lowest));
    return {nearest(x), nearest(y), window.width, window.height};
}

ShellRect DeviceWindowGeometry::anchor(const ShellRect& stage, bool fullWindow,
                                       std::optional<ShellRect> phoneFrame, bool leftCard, bool rightCard) {
    if (fullWindow || !phoneFrame || !(phoneFrame->width > 0) || !(phoneFrame->height > 0)) {
        return stage;
    }
    double left = stage.minX() + (leftCard ? 0 : phoneFrame->minX());
    double right = rightCard ? stage.maxX() : stage.minX() + phoneFrame->maxX();
    return {left, stage.minY() + phoneFrame->minY(), right - left, phoneFrame->height};
}

ShellRect DeviceWindowGeometry::beside(const ShellRect& window, const ShellRect& anchor,
                                       const ShellRect& visible) {
    double width = std::min(visible.width, window.width);
    double height = std::min(visible.height, window.height);
    double x;
    if (anchor.maxX() + besideGap + width <= visible.maxX()) {
        x = anchor.maxX() + besideGap;
    } else if (anchor.minX() - besideGap - width >= visible.minX()) {
        x = anchor.minX() - besideGap - width;
    } else {
        x = visible.maxX() - width;
    }
    double top = std::max(visible.minY(), anchor.minY() - aboveAnchor);
    double y = std::min(top, visible.maxY() - height);
    return {nearest(x), nearest(y), width, height};
}

bool DeviceWindowGeometry::needsRefit(ShellSize picture, std::optional<ShellSize> recorded) {
    if (!(picture.width > 0) || !(picture.height > 0)) {
        return false;
    }
    if (!recorded || !(recorded->width > 0) || !(recorded->height > 0)) {
        return true;
    }
    double was = recorded->width / recorded->height;
    double now = picture.width / picture.height;
    return std::abs(now - was) / was > refitTolerance;
}

ShellRect DeviceWindowGeometry::fitFrame(ShellSize content, ShellSize decoration, ShellPoint centre,
                                         ShellSize picture, const ShellRect& visible) {
    ShellSize room{visible.width - decoration.width, visible.height - decoration.height};
    double edge = std::max({content.width - chromeWidth, content.height - chromeHeight, 1.0});
    ShellSize phone = StageLayout::phoneSize(edge, picture);
    double scale =
        std::min((room.height - chromeHeight) / phone.height, (room.width - chromeWidth) / phone.width);
    if (scale > 0 && scale < 1) {
        phone = StageLayout::phoneSize(std::floor(edge * scale), picture);
    }
    ShellSize fitted{std::max(contentMinimum.width, phone.width + chromeWidth),
                     std::max(contentMinimum.height, phone.height + chromeHeight)};
    double fw = fitted.width + decoration.width;
    double fh = fitted.height + decoration.height;
    double x = std::min(std::max(centre.x - fw / 2, visible.minX()), visible.maxX() - fw);
    double y = std::min(std::max(centre.y - fh / 2, visible.minY()), visible.maxY() - fh);
    return {nearest(x), nearest(y), fw, fh};
}

} // namespace obrisk
