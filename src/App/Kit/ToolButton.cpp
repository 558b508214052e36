/*
 * Draws the icon button and carries its fill and press scale from one look to the next. Hover,
 * press, enablement and new state all end in the same private retarget, which turns the button's
 * live flags into an IconFeedback and hands it to the FeedbackMotion. That object blends between a
 * starting and a target look and repaints its owner as it moves. The paint handler reads opacity
 * and icon colour straight from the current feedback, so these switch at once while fill and scale
 * glide.
 */
#include "App/Kit/ToolButton.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"

#include <QEnterEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace obrisk {

// Progress starts at 1, so a fresh button rests on its target look instead of animating in.
FeedbackMotion::FeedbackMotion(QWidget* owner) : motion_(new MotionValue(StageMotion::quick, 1, owner)) {
    motion_->onChange = [owner](double) { owner->update(); };
}

QColor FeedbackMotion::shownFill() const {
    return ShellStyle::blend(fillFrom_, fillTo_, motion_->value());
}

// Progress is clamped so the scale stays between its two ends even if the spring passes them:
// going from 1 to 0.9, a value of 1.1 still gives 0.9.
double FeedbackMotion::shownScale() const {
    double t = std::clamp(motion_->value(), 0.0, 1.0);
    return scaleFrom_ + (scaleTo_ - scaleFrom_) * t;
}

void FeedbackMotion::retarget(const IconFeedback& feedback, const QColor& fill, StageMotion::Spring spring) {
    // Repeated calls for the same look leave a running motion, and the spring it runs on,
    // undisturbed.
    if (fill == fillTo_ && feedback.scale == scaleTo_) {
        return;
    }
    // Both shown values must be read before the targets and the progress change, since they are
    // computed from them. Interrupted halfway from 1 to 0.9, the scale restarts from 0.95 and does
    // not jump.
    fillFrom_ = shownFill();
    scaleFrom_ = shownScale();
    fillTo_ = fill;
    scaleTo_ = feedback.scale;
    motion_->jump(0);
    motion_->setTarget(1, spring);
}

QColor iconFeedbackFill(const IconFeedback& feedback, const QColor& activeFill) {
    switch (feedback.fill) {
    case IconFeedback::Fill::press:
        return ShellStyle::pressFill();
    case IconFeedback::Fill::active:
        return activeFill;
    case IconFeedback::Fill::hover:
        return ShellStyle::hoverFill();
    case IconFeedback::Fill::clear:
        break;
    }
    // The clear fill keeps the colour of the fill it fades from.
    return Qt::transparent;
}

ToolButton::ToolButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    // Focus comes by Tab and not by a click, so clicking does not bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    connect(this, &QAbstractButton::pressed, this, [this] { retarget(StageMotion::quick); });
    connect(this, &QAbstractButton::released, this, [this] { retarget(StageMotion::quick); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The callback is looked up at click time, so the owner may assign or replace it after
        // construction, or leave it empty.
        if (onClick && !state_.disabledReason) {
            onClick();
        }
    });
}

ToolButton::ToolButton(ToolButtonState state, std::function<void()> click, QWidget* parent)
    : ToolButton(parent) {
    onClick = std::move(click);
    setState(std::move(state));
}

void ToolButton::setState(ToolButtonState state) {
    // Compared before the move below overwrites the old state.
    bool activeChanged = state.active != state_.active;
    state_ = std::move(state);
    ToolButtonLook look = ToolButtonLook::of(state_);
    // A change here reaches changeEvent at once, which reads state_ through feedback(), so the new
    // state must already be stored.
    setEnabled(look.enabled);
    setToolTip(QString::fromStdString(look.tooltip));
    setAccessibleName(QString::fromStdString(look.accessibilityLabel));
    setAccessibleDescription(QString::fromStdString(look.accessibilityHint));
    retarget(activeChanged ? StageMotion::gentle : StageMotion::quick);
    update();
}

void ToolButton::setTint(std::optional<QColor> tint) {
    tint_ = tint;
    update();
}

void ToolButton::setActiveFill(QColor fill) {
    activeFill_ = fill;
    update();
}

void ToolButton::setPreview(std::optional<ControlPreview> preview) {
    preview_ = preview;
    // A chosen look for a picture: drawn at once.
    retarget(StageMotion::quick);
    // Comes after retarget, which sets the progress back to 0 and would otherwise leave the new
    // look still to be animated.
    feedback_.motion().finish();
    update();
}

void ToolButton::setSymbolRotation(double degrees) {
    if (degrees != symbolRotation_) {
        symbolRotation_ = degrees;
        update();
    }
}

void ToolButton::setContentScale(double scale) {
    contentScale_ = scale;
    update();
}

// Built afresh from the live flags on each call, so callers must update their flag first.
// isEnabled() is also false while a parent widget is disabled, which state_ does not record.
IconFeedback ToolButton::feedback() const {
    return IconFeedback::of({.enabled = isEnabled(),
                             .hovering = hovering_,
                             .pressed = isDown(),
                             .active = state_.active,
                             .preview = preview_,
                             .reducedMotion = reducedMotion_ || ReducedMotion::isOn()});
}

QColor ToolButton::shownFill() const {
    return feedback_.shownFill();
}

double ToolButton::shownScale() const {
    return feedback_.shownScale();
}

void ToolButton::retarget(StageMotion::Spring spring) {
    IconFeedback now = feedback();
    feedback_.retarget(now, iconFeedbackFill(now, activeFill_.value_or(ShellStyle::hoverFill())), spring);
}

// Also catches enablement that changes through a parent, without any setState call.
void ToolButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        retarget(StageMotion::quick);
    }
}

void ToolButton::setRoundedRect(QSize size, double radius) {
    size_ = size;
    // A set radius also switches on the focus ring in paintEvent.
    radius_ = radius;
    updateGeometry();
    update();
}

QSize ToolButton::sizeHint() const {
    return size_.value_or(QSize(30, 28));
}

void ToolButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    retarget(StageMotion::quick);
    update();
    QAbstractButton::enterEvent(event);
}

void ToolButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    retarget(StageMotion::quick);
    update();
    QAbstractButton::leaveEvent(event);
}

// Draws the look at once, with no spring. The feedback's opacity and scale are left to the caller,
// and the painter's pen and brush stay changed after a fill is drawn.
QColor paintIconFeedback(QPainter& painter, const QRectF& rect, double radius, const IconFeedback& feedback,
                         const QColor& activeFill) {
    QColor fill = Qt::transparent;
    switch (feedback.fill) {
    case IconFeedback::Fill::press:
        fill = ShellStyle::pressFill();
        break;
    case IconFeedback::Fill::active:
        fill = activeFill;
        break;
    case IconFeedback::Fill::hover:
        fill = ShellStyle::hoverFill();
        break;
    case IconFeedback::Fill::clear:
        break;
    }
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, radius, radius);
    }
    return feedback.primaryIcon ? ShellStyle::primary() : ShellStyle::restingIcon();
}

double ToolButton::pulseOpacity(double seconds) {
    constexpr double lowest = 0.35;
    constexpr double period = 1.0;
    constexpr double turn = 6.283185307179586;
    // The cosine runs from 1 to -1 and back, and the return line maps that onto 1 to 0.35: a
    // quarter second in it is 0, giving 0.675.
    double phase = std::cos(turn * seconds / period);
    return lowest + (1 - lowest) * (phase + 1) / 2;
}

void ToolButton::setPulsing(bool pulsing) {
    // The running timer is itself the pulsing flag. Asking again for the current state must not
    // restart the clock, or the opacity would jump mid-swing.
    if (pulsing == this->pulsing()) {
        return;
    }
    if (pulsing) {
        // A 30 Hz repaint is smooth enough for a swing of opacity, and runs only while it pulses.
        pulse_.setInterval(33);
        QObject::connect(
            &pulse_, &QTimer::timeout, this, [this] { update(); }, Qt::UniqueConnection);
        // Restarted for each run, so a pulse begins at full opacity.
        pulseClock_.start();
        pulse_.start();
    } else {
        pulse_.stop();
    }
    // After a stop, this repaint brings the symbol back to full strength.
    update();
}

void ToolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    IconFeedback now = feedback();
    painter.setOpacity(now.opacity);
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPointF centre = box.center();
    double scale = shownScale() * contentScale_;
    // Scales everything drawn after it: fill, ring, symbol and badge.
    scaleAbout(painter, centre, scale);
    // Half the height makes a capsule: at 30 x 28 the box is 29 x 27 and the radius 13.5.
    double radius = radius_.value_or(box.height() / 2);
    QColor fill = shownFill();
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, radius, radius);
    }
    QColor icon = now.primaryIcon ? ShellStyle::primary() : ShellStyle::restingIcon();
    if (radius_ && hasFocus()) {
        // Inset by half the pen width, so the unscaled stroke stays inside the widget.
        QRectF ring = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        painter.setPen(QPen(ShellStyle::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, radius - 0.75, radius - 0.75);
    }
    // Overrides both the primary and the resting colour, and colours the badge too.
    if (tint_) {
        icon = *tint_;
    }
    QRectF symbolBox(centre.x() - 8, centre.y() - 8, 16, 16);
    // Rotation and pulse are confined to the symbol; the restore keeps the badge upright and
    // steady.
    painter.save();
    painter.translate(centre);
    painter.rotate(symbolRotation_);
    painter.translate(-centre);
    if (pulsing()) {
        // Multiplied, so a pulse keeps the dimming already set from the feedback.
        painter.setOpacity(painter.opacity() * pulseOpacity(pulseClock_.elapsed() / 1000.0));
    }
    Symbols::paint(painter, symbolBox, QString::fromStdString(state_.symbol), icon, 1.1);
    painter.restore();
    if (state_.minimized) {
        Symbols::paint(painter, QRectF(centre.x() - 4, box.bottom() - 8, 8, 8), QStringLiteral("minus"), icon,
                       1.6);
    }
}

} // namespace obrisk
