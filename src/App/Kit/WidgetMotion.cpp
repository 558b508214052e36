#include "App/Kit/WidgetMotion.h"

#include "App/Kit/ReducedMotion.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace obrisk {

namespace {

constexpr int frameMilliseconds = 16;

bool& instantMotion() {
    static bool instant = false;
    return instant;
}

// The toolkit draws a widget's opacity effect by painting the widget into a picture first; an
// effect inside that picture would paint into it a second time at once, which the toolkit refuses
// (the inner widget is then not drawn, with a warning on every frame). So one effect draws at a
// time along a line of widgets: while a widget fades, the effects inside it rest, and an effect
// made inside a fading widget waits until that fade ends.
bool fadingAbove(const QWidget* widget) {
    for (QWidget* above = widget->parentWidget(); above != nullptr; above = above->parentWidget()) {
        if (QGraphicsEffect* effect = above->graphicsEffect(); effect != nullptr && effect->isEnabled()) {
            return true;
        }
    }
    return false;
}

void letEffectsInsideDraw(QWidget* widget, bool draw) {
    for (QWidget* inside : widget->findChildren<QWidget*>()) {
        if (QGraphicsEffect* effect = inside->graphicsEffect()) {
            effect->setEnabled(draw);
        }
    }
}

QGraphicsOpacityEffect* addFade(QWidget* widget) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setEnabled(!fadingAbove(widget));
    if (effect->isEnabled()) {
        letEffectsInsideDraw(widget, false);
    }
    widget->setGraphicsEffect(effect);
    return effect;
}

void removeFade(QWidget* widget) {
    widget->setGraphicsEffect(nullptr);
    if (!fadingAbove(widget)) {
        letEffectsInsideDraw(widget, true);
    }
}

} // namespace

void MotionValue::setInstant(bool instant) {
    instantMotion() = instant;
}

bool MotionValue::isInstant() {
    return instantMotion();
}

bool MotionValue::playsIn(const QWidget* widget) {
    return !isInstant() && widget->window()->isVisible();
}

MotionValue::MotionValue(StageMotion::Spring spring, double value, QObject* parent)
    : QObject(parent), spring_(spring), running_(spring), value_(value), from_(value), target_(value) {
    timer_.setInterval(frameMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] { step(); });
}

double MotionValue::now() const {
    if (clock_) {
        return clock_();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MotionValue::set(double value) {
    if (value != value_) {
        value_ = value;
        if (onChange) {
            onChange(value_);
        }
    }
}

void MotionValue::setTarget(double target) {
    setTarget(target, spring_);
}

void MotionValue::setTarget(double target, StageMotion::Spring spring) {
    if (target == target_ && (moving_ || value_ == target)) {
        return;
    }
    target_ = target;
    if (isInstant()) {
        finish();
        return;
    }
    from_ = value_;
    start_ = now();
    running_ = spring;
    reduced_ = linear_ || ReducedMotion::isOn();
    moving_ = true;
    timer_.start();
}

void MotionValue::jump(double value) {
    target_ = value;
    finish();
}

void MotionValue::step() {
    if (!moving_) {
        timer_.stop();
        return;
    }
    double elapsed = now() - start_;
    if (StageMotion::finished(running_, reduced_, elapsed)) {
        finish();
        return;
    }
    set(from_ + (target_ - from_) * StageMotion::progress(running_, reduced_, elapsed));
}

void MotionValue::finish() {
    moving_ = false;
    timer_.stop();
    from_ = target_;
    value_ = target_;
    // Also when the value is already there: the owner learns that the motion came to rest.
    if (onChange) {
        onChange(value_);
    }
}

WidgetMotion::WidgetMotion(QWidget* widget, StageMotion::Spring spring, StageMotion::Transition transition,
                           QObject* parent)
    : QObject(parent), widget_(widget), transition_(transition), value_(spring, widget->isVisible() ? 1 : 0),
      shown_(!widget->isHidden()) {
    value_.onChange = [this](double shown) { apply(shown); };
    value_.jump(shown_ ? 1 : 0);
}

void WidgetMotion::setShown(bool shown) {
    if (!widget_) {
        return;
    }
    bool onScreen = widget_->window() != nullptr && widget_->window()->isVisible();
    shown_ = shown;
    reduced_ = ReducedMotion::isOn();
    passClicks(!shown && !widget_->isHidden());
    if (shown && widget_->isHidden()) {
        // It enters from nothing: shown first, at no opacity.
        if (value_.value() >= 1) {
            value_.jump(0);
        }
        widget_->show();
    }
    if (!onScreen) {
        value_.jump(shown ? 1 : 0);
        apply(value_.value());
        return;
    }
    value_.setTarget(shown ? 1 : 0);
    apply(value_.value());
}

void WidgetMotion::hideAtOnce() {
    if (!widget_) {
        return;
    }
    shown_ = false;
    passClicks(false);
    value_.jump(0);
}

void WidgetMotion::passClicks(bool passing) {
    if (passing && !passingClicks_ && !widget_->testAttribute(Qt::WA_TransparentForMouseEvents)) {
        widget_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        passingClicks_ = true;
    } else if (!passing && passingClicks_) {
        widget_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        passingClicks_ = false;
    }
}

void WidgetMotion::apply(double shown) {
    if (!widget_) {
        return;
    }
    look_ = StageMotion::look(transition_, shown, reduced_);
    bool resting = !value_.isMoving();
    if (resting && !shown_) {
        widget_->hide();
        passClicks(false);
    }
    if (resting) {
        // At rest the widget draws itself: no effect left to pay for.
        if (effect_) {
            removeFade(widget_);
        }
    } else {
        if (!effect_) {
            effect_ = addFade(widget_);
        }
        effect_->setOpacity(look_.opacity);
    }
    if (onLook) {
        onLook(look_);
    }
}

FadingPicture::FadingPicture(QPixmap picture, QRect stood, StageMotion::Spring spring, LookOf look,
                             const MotionValue::Clock& clock, QWidget* parent)
    : QWidget(parent), picture_(std::move(picture)), stood_(stood), lookOf_(std::move(look)),
      motion_(spring, 1, this) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (clock) {
        motion_.setClock(clock);
    }
    motion_.onChange = [this](double in) {
        if (!motion_.isMoving()) {
            hide();
            deleteLater();
            return;
        }
        place(in);
        if (keepsOnTop) {
            raise();
        }
    };
    place(1);
    motion_.setTarget(0);
}

void FadingPicture::place(double in) {
    look_ = lookOf_(in);
    setGeometry(scaledAboutCentre(stood_, look_.scale).translated(shift ? shift(in) : QPoint()));
    update();
}

void FadingPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(std::clamp(look_.opacity, 0.0, 1.0));
    painter.drawPixmap(rect(), picture_);
}

FadingPicture* fadeOutPicture(QWidget* widget, QWidget* parent, StageMotion::Spring spring, QPoint toward) {
    if (widget == nullptr || parent == nullptr || !widget->isVisible() || !MotionValue::playsIn(widget)) {
        return nullptr;
    }
    const QRect stood(widget->mapTo(parent->window(), QPoint()) - parent->mapTo(parent->window(), QPoint()),
                      widget->size());
    auto* gone = new FadingPicture(
        widget->grab(), stood, spring, [](double in) { return StageMotion::Look{.opacity = in}; }, nullptr,
        parent);
    if (!toward.isNull()) {
        const bool reduced = ReducedMotion::isOn();
        gone->shift = [toward, reduced](double in) {
            return reduced ? QPoint()
                           : QPoint(static_cast<int>(std::lround(toward.x() * (1 - in))),
                                    static_cast<int>(std::lround(toward.y() * (1 - in))));
        };
    }
    gone->show();
    return gone;
}

void setOpacity(QWidget* widget, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (opacity < 1) {
        if (effect == nullptr) {
            effect = addFade(widget);
        }
        effect->setOpacity(opacity);
    } else if (effect != nullptr) {
        removeFade(widget);
    }
}

void scaleAbout(QPainter& painter, QPointF centre, double scale) {
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
}

QRect scaledAboutCentre(const QRect& rect, double scale) {
    QRectF exact(rect);
    QSizeF size = exact.size() * scale;
    return QRectF(exact.center() - QPointF(size.width() / 2, size.height() / 2), size).toRect();
}

} // namespace obrisk
