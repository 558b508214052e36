#include "App/Panels/Web/Views/WebSectionSlide.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"

#include <cmath>

namespace obrisk {

WebSectionSlide::WebSectionSlide(QWidget* leadingPage, QWidget* trailingPage, QWidget* parent)
    : QWidget(parent), pages_{leadingPage, trailingPage} {
    for (int side : {leading, trailing}) {
        pages_[side]->setParent(this);
        pages_[side]->setVisible(side == current_);
        // Fading only: the sideways travel is this area's, from how far in each page is.
        motions_[side] = new WidgetMotion(pages_[side], StageMotion::gentle, StageMotion::fade, this);
        motions_[side]->onLook = [this](const StageMotion::Look&) { place(); };
    }
    place();
}

void WebSectionSlide::setCurrent(Side side) {
    if (side == current_) {
        return;
    }
    current_ = side;
    motions_[side]->setShown(true);
    motions_[side == leading ? trailing : leading]->setShown(false);
    place();
}

void WebSectionSlide::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void WebSectionSlide::place() {
    const bool slides = !ReducedMotion::isOn();
    for (int side : {leading, trailing}) {
        // Out by a whole width towards the page's own edge when gone, in place when fully in.
        const double in = motions_[side] != nullptr ? motions_[side]->value().value() : (side == current_);
        const double towards = side == leading ? -1.0 : 1.0;
        const int x = slides ? static_cast<int>(std::lround((1 - in) * towards * width())) : 0;
        pages_[side]->setGeometry(x, 0, width(), height());
    }
}

} // namespace obrisk
