#include "App/Kit/PinchGuideView.h"

#include <QPainter>

#include <algorithm>

namespace obrisk {

namespace {

// The quick feedback spring of the design overlays: a unit mass on stiffness 320, damping 30.
const Spring guideSpring = Spring::withConstants(320, 30);

} // namespace

PinchGuideView::PinchGuideView(QWidget* parent) : QWidget(parent), fade_(guideSpring, 0, this) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    fade_.onChange = [this](double) { update(); };
}

double PinchGuideView::opacity() const {
    // The spring overshoots a little; an opacity stays within 0 and 1.
    return std::clamp(fade_.value(), 0.0, 1.0);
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
    fade_.setTarget(fingers ? 1.0 : 0.0);
}

void PinchGuideView::paintEvent(QPaintEvent*) {
    QRectF r = screenRect ? screenRect() : QRectF();
    double opacity = this->opacity();
    if (!fingers_ || !(r.width() > 0) || !(r.height() > 0) || opacity <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    for (const ScreenFraction& finger : {fingers_->first, fingers_->second}) {
        QPointF centre(r.left() + finger.x * r.width(), r.top() + finger.y * r.height());
        painter.setBrush(QColor(255, 255, 255, static_cast<int>(255 * 0.45)));
        painter.setPen(QPen(QColor(0, 0, 0, static_cast<int>(255 * 0.35)), 1));
        painter.drawEllipse(centre, fingerDiameter / 2, fingerDiameter / 2);
    }
}

} // namespace obrisk
