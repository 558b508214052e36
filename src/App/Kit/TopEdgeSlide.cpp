#include "App/Kit/TopEdgeSlide.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace obrisk {

TopEdgeSlide::TopEdgeSlide(QWidget* body, QWidget* parent) : QWidget(parent), body_(body) {
    body_->setParent(this);
    setSizePolicy(body_->sizePolicy());
}

WidgetMotion& TopEdgeSlide::motion() {
    // Made at the first change, so a holder its caller simply shows (or hides) starts out that way.
    if (motion_ == nullptr) {
        // One unit of travel: place() scales it by the holder's height as laid out at each step.
        motion_ = new WidgetMotion(this, StageMotion::gentle,
                                   slides_ ? StageMotion::fromTop(1) : StageMotion::fade, this);
        motion_->onLook = [this](const StageMotion::Look&) {
            if (roomFollows_) {
                updateGeometry();
            }
            place();
        };
    }
    return *motion_;
}

void TopEdgeSlide::setShown(bool shown) {
    WidgetMotion& motion = this->motion();
    if (shown == motion.shown() && shown == !isHidden()) {
        return;
    }
    motion.setShown(shown);
}

bool TopEdgeSlide::shown() const {
    return motion_ != nullptr ? motion_->shown() : !isHidden();
}

void TopEdgeSlide::setRoomFollows(bool follows) {
    roomFollows_ = follows;
    updateGeometry();
}

void TopEdgeSlide::setSlides(bool slides) {
    slides_ = slides;
    if (motion_ != nullptr) {
        motion_->setTransition(slides ? StageMotion::fromTop(1) : StageMotion::fade);
    }
    place();
}

double TopEdgeSlide::room() const {
    if (!roomFollows_ || motion_ == nullptr) {
        return 1;
    }
    return std::clamp(motion_->value().value(), 0.0, 1.0);
}

int TopEdgeSlide::bodyHeight(int width) const {
    int wanted = body_->hasHeightForWidth() ? body_->heightForWidth(width) : -1;
    return wanted >= 0 ? wanted : body_->sizeHint().height();
}

QSize TopEdgeSlide::sizeHint() const {
    QSize hint = body_->sizeHint();
    hint.setHeight(static_cast<int>(std::lround(hint.height() * room())));
    return hint;
}

QSize TopEdgeSlide::minimumSizeHint() const {
    QSize hint = body_->minimumSizeHint();
    hint.setHeight(static_cast<int>(std::lround(hint.height() * room())));
    return hint;
}

bool TopEdgeSlide::hasHeightForWidth() const {
    return body_->hasHeightForWidth();
}

int TopEdgeSlide::heightForWidth(int width) const {
    return static_cast<int>(std::lround(bodyHeight(width) * room()));
}

bool TopEdgeSlide::event(QEvent* event) {
    // The widget asked for another size: the holder asks its own layout in turn.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void TopEdgeSlide::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void TopEdgeSlide::place() {
    if (roomFollows_) {
        // The widget keeps its own height and comes down through the room as it opens; with less
        // motion it stands still and only fades.
        const int full = bodyHeight(width());
        const int top = motion_ != nullptr && slides_ && !ReducedMotion::isOn() ? height() - full : 0;
        body_->setGeometry(0, top, width(), full);
        return;
    }
    double offset = motion_ != nullptr ? motion_->look().offset * height() : 0;
    body_->setGeometry(0, static_cast<int>(std::lround(offset)), width(), height());
}

} // namespace obrisk
