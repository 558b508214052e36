#pragma once

// The dimming of a streamed picture while its stream reconnects: down to 0.45 on a drop, whole
// again once the stream is live, moving on the quick spring (response 0.25 s, damping fraction 0.86)
// or, under reduced motion, linearly in 0.12 s. A picture whose window is not on screen (or while
// motion is instant) takes its end opacity at once. The picture carries an opacity effect only
// while it is not whole.
//
//   ReconnectDimming dimming(video);        // owned by the host widget
//   dimming.setReconnecting(true);          // a drop
//   double now = dimming.opacity();         // what the picture is drawn with now
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace obrisk {

class ReconnectDimming : public QObject {
public:
    static constexpr double reconnectingOpacity = 0.45;

    explicit ReconnectDimming(QWidget* picture, QObject* parent = nullptr);

    void setReconnecting(bool reconnecting);
    double opacity() const { return motion_.value(); }
    // Where the picture is heading: reconnectingOpacity or 1.
    double target() const { return motion_.target(); }
    MotionValue& motion() { return motion_; }

private:
    QPointer<QWidget> picture_;
    MotionValue motion_;
};

} // namespace obrisk
