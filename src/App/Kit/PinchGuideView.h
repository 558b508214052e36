#pragma once

// Shows where the two fingers of a mouse pinch or pan will land over a mirrored screen: two
// 26-point circles, white at 45 % with a faint dark edge. It fades in and out on the snappy spring
// (stiffness 320, damping 30; linear 0.12 s under reduced motion) and lets every mouse event through.
//
//   guide->screenRect = [view] { return view->screenRect(); };
//   guide->show(std::pair{first, second});   // fractions of the screen
//   guide->show(std::nullopt);                // fades out
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "Devices/Contract/MirrorGestures.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace obrisk {

class PinchGuideView : public QWidget {
public:
    using Fingers = std::pair<ScreenFraction, ScreenFraction>;
    static constexpr double fingerDiameter = 26;

    explicit PinchGuideView(QWidget* parent = nullptr);

    // Where the device screen lies in this view; empty until the owner sets it.
    std::function<QRectF()> screenRect;
    void show(std::optional<Fingers> fingers);
    const std::optional<Fingers>& fingers() const { return fingers_; }
    double opacity() const;
    MotionValue& fade() { return fade_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Fingers> fingers_;
    MotionValue fade_;
};

} // namespace obrisk
