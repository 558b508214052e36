#pragma once

// A bare screen picture turned into a framed one: the backdrop, the device body with its shadow,
// side buttons and rim, the screen with rounded corners and the camera cut-out, finger marks where
// the person touched, and an optional zoom into part of the result.
//
//   CanvasLayout layout = CanvasLayout::make({1170, 2532}, style, kind, true);
//   FrameLayers layers = FrameLayers::draw(layout, style, kind, &sample);   // once per layout
//   FrameComposer composer(layout, layers, QSize(1170, 2532), std::nullopt);
//   QImage framed = composer.compose(frame, track.fingers(t, 0.28));      // once per frame
//
// What stays the same from frame to frame is drawn once; a composer never changes and may be used
// from any thread. Pictures are premultiplied 32-bit ARGB.

#include "App/Studio/CanvasLayout.h"
#include "App/Studio/FrameStyle.h"
#include "App/Studio/TouchTrack.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace obrisk {

struct FrameLayers {
    QImage under;
    QImage mask;
    std::optional<QImage> over;
    QImage finger;

    // `sample`: the picture whose blurred copy fills a blurred-screen backdrop.
    static FrameLayers draw(const CanvasLayout& layout, const FrameStyle& style, ControlDeviceKind kind,
                            const QImage* sample = nullptr);
    // A camera cut-out is drawn for tall portrait screens only.
    static bool hasCamera(const ShellRect& screen);
    // A backdrop colour: six hexadecimal digits after an optional "#"; anything else is opaque black.
    static QColor hexColour(const std::string& text);
};

class FrameComposer {
public:
    FrameComposer(CanvasLayout layout, FrameLayers layers, std::optional<QSize> visible,
                  std::optional<UnitRect> reframe);

    QImage compose(const QImage& screen, const std::vector<FingerState>& fingers) const;

    const CanvasLayout& layout() const noexcept { return layout_; }

private:
    CanvasLayout layout_;
    FrameLayers layers_;
    std::optional<QSize> visible_;
    std::optional<UnitRect> reframe_;
    QRect overBounds_; // where the over layer draws anything
};

} // namespace obrisk
