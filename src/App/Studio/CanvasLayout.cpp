/*
 * Works from the inside out to size the canvas, adding the bezel to the screen and then the
 * padding to the body, and then back inwards to fit the body into the final canvas. The second
 * pass is needed because a store size, an aspect ratio or rounding may have changed the canvas.
 */
#include "App/Studio/CanvasLayout.h"

#include "App/Studio/StoreSize.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace obrisk {

CanvasLayout CanvasLayout::make(ShellSize screen, const FrameStyle& style, ControlDeviceKind kind,
                                bool even) {
    CanvasLayout layout;
    double shorter = std::min(screen.width, screen.height);
    double b = style.bezel == FrameStyle::Bezel::none
                   ? 0
                   : (style.bezel == FrameStyle::Bezel::slim ? 0.018 : 0.032) * shorter;
    layout.bezel = b;
    ShellSize body{screen.width + 2 * b, screen.height + 2 * b};

    // A store size fixes the canvas exactly; a name the table no longer has counts as none.
    const StoreSize* store = StoreSize::find(style.storeSizeID);
    double width = 0;
    double height = 0;
    if (store) {
        width = static_cast<double>(store->width);
        height = static_cast<double>(store->height);
    } else {
        // The longer body side sets the padding for all four edges. A 1179 by 2556 screen with a
        // 0.032 bezel has a body of about 1254 by 2631, and padding of 0.05 makes that 1518 by
        // 2895.
        double p = style.padding * std::max(body.width, body.height);
        width = body.width + 2 * p;
        height = body.height + 2 * p;
        if (auto ratio = canvasAspectRatio(style.aspect)) {
            // The canvas only grows to meet the ratio: it is widened if too narrow, otherwise the
            // height is raised to match.
            width = std::max(width, height * *ratio);
            height = width / *ratio;
        }
    }
    width = std::round(width);
    height = std::round(height);
    // Video encoders need even sides; a store's size is delivered as the store asks, never changed.
    if (even && !store) {
        width = 2 * std::ceil(width / 2);
        height = 2 * std::ceil(height / 2);
    }
    layout.canvas = {width, height};

    // The margin is taken from the final canvas, and the tighter side sets the scale. The floor of
    // 1 keeps the scale positive when the padding would use up the whole side.
    double margin = style.padding * std::max(width, height);
    layout.scale = std::min(std::max(1.0, height - 2 * margin) / body.height,
                            std::max(1.0, width - 2 * margin) / body.width);
    double bodyWidth = body.width * layout.scale;
    double bodyHeight = body.height * layout.scale;
    layout.body = {(width - bodyWidth) / 2, (height - bodyHeight) / 2, bodyWidth, bodyHeight};
    double inset = b * layout.scale;
    layout.screen = {layout.body.x + inset, layout.body.y + inset, bodyWidth - 2 * inset,
                     bodyHeight - 2 * inset};
    if (style.bezel == FrameStyle::Bezel::none && style.padding == 0) {
        layout.screenRadius = 0;
    } else {
        bool apple = kind == ControlDeviceKind::simulator || kind == ControlDeviceKind::iPhone;
        layout.screenRadius = std::min(layout.screen.width, layout.screen.height) * (apple ? 0.13 : 0.1);
    }
    // Adding the inset gives the body and screen corners the same centre, so the bezel keeps its
    // width around the curve.
    layout.bodyRadius = inset + layout.screenRadius;
    return layout;
}

} // namespace obrisk
