#include "App/Kit/PinchGuideView.h"

#include "App/Kit/ReducedMotion.h"

#include <QPainter>

namespace obrisk {

PinchGuideView::PinchGuideView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        update();
    });
}

void PinchGuideView::show(std::optional<Fingers> fingers) {
    bool wasShown = fingers_.has_value();
    if (fingers) {
        fingers_ = fingers;
    }
    update();
    if (wasShown == fingers.has_value()) {
        return;
    }
    if (!fingers) {
        // Hiding clears the fingers at once, so the drawing empties before the fade ends.
        fingers_.reset();
    }
    fade_.stop();
    bool reduced = ReducedMotion::isOn();
    fade_.setDuration(reduced ? 120 : 300);
    fade_.setEasingCurve(reduced ? QEasingCurve::Linear : QEasingCurve::OutCubic);
    fade_.setStartValue(opacity_);
    fade_.setEndValue(fingers ? 1.0 : 0.0);
    fade_.start();
}

void PinchGuideView::paintEvent(QPaintEvent*) {
    QRectF r = screenRect ? screenRect() : QRectF();
    if (!fingers_ || !(r.width() > 0) || !(r.height() > 0) || opacity_ <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    for (const ScreenFraction& finger : {fingers_->first, fingers_->second}) {
        QPointF centre(r.left() + finger.x * r.width(), r.top() + finger.y * r.height());
        painter.setBrush(QColor(255, 255, 255, static_cast<int>(255 * 0.45)));
        painter.setPen(QPen(QColor(0, 0, 0, static_cast<int>(255 * 0.35)), 1));
        painter.drawEllipse(centre, fingerDiameter / 2, fingerDiameter / 2);
    }
}

} // namespace obrisk
