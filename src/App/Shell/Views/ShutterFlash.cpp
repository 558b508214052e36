/*
 * Draws a fade whose strength is worked out from the time since the last shot, not from a count of
 * frames, so late frames do not slow it down. A shot starts both an elapsed timer and a frame
 * timer; each frame asks for a repaint until the opacity has sunk to the threshold, and then both
 * are put to rest.
 */
#include "App/Shell/Views/ShutterFlash.h"

#include "App/Kit/Look/Spring.h"
#include "App/Model/CaptureTool.h"
#include "App/Stage/StageLayout.h"
#include "App/Stage/TouchMarks.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace obrisk {

namespace shutterFlashDetail {

// Below this the flash is gone: no more frames are drawn.
constexpr double invisible = 0.004;

} // namespace shutterFlashDetail

ShutterFlash::ShutterFlash(CaptureTool& capture, std::function<ShellSize()> picture, QWidget* parent)
    : QWidget(parent), picture_(std::move(picture)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    frames_.setInterval(1000 / 60);
    connect(&frames_, &QTimer::timeout, this, [this] {
        if (opacity() <= shutterFlashDetail::invisible) {
            frames_.stop();
            // Cleared before the last update(), so that repaint draws nothing and no faint trace
            // is left.
            since_.reset();
        }
        update();
    });
    shots_ = capture.shots.observe([this](std::int64_t) { shot(); });
}

double ShutterFlash::opacityAt(double elapsed) {
    if (elapsed < 0) {
        return 0;
    }
    // At progress 0.6 this gives 0.75 * 0.4 = 0.3. A spring damped below 1 can overshoot its
    // target, which would make the value negative, hence the clamp.
    return std::clamp(peakOpacity * (1 - Spring{response, damping}.progress(elapsed)), 0.0, 1.0);
}

double ShutterFlash::opacity() const {
    return since_ ? opacityAt(static_cast<double>(since_->nsecsElapsed()) / 1e9) : 0;
}

void ShutterFlash::shot() {
    since_.emplace();
    since_->start();
    frames_.start();
    update();
}

void ShutterFlash::paintFlash(QPainter& painter, double elapsed) const {
    double alpha = opacityAt(elapsed);
    // The picture size is asked for at each paint, so the flash follows a picture that changes
    // during the fade.
    auto area = PictureGeometry::rect(picture_(), ShellSize{double(width()), double(height())});
    if (alpha <= shutterFlashDetail::invisible || !area || area->width <= 0 || area->height <= 0) {
        return;
    }
    QRectF rect(area->x, area->y, area->width, area->height);
    // A 300 by 600 picture gets a radius of 43.5.
    double radius = cornerFraction * std::min(rect.width(), rect.height());
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(rect, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(alpha);
    painter.fillPath(path, Qt::white);
    painter.restore();
}

void ShutterFlash::paintEvent(QPaintEvent*) {
    if (!since_) {
        return;
    }
    QPainter painter(this);
    paintFlash(painter, static_cast<double>(since_->nsecsElapsed()) / 1e9);
}

} // namespace obrisk
