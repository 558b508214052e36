#include "App/Kit/ShellStyle.h"

#include <QPalette>
#include <QWidget>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace obrisk::ShellStyle {

QColor windowBackground() {
    return QColor(236, 236, 238);
}
QColor underPageBackground() {
    return QColor(222, 222, 226);
}
QColor primary() {
    return QColor(28, 28, 30);
}
QColor secondary() {
    return QColor(28, 28, 30, 150);
}
QColor tertiary() {
    return QColor(28, 28, 30, 76);
}
QColor accent() {
    return QColor(10, 122, 255);
}
QColor green() {
    return QColor::fromRgbF(0.28f, 0.81f, 0.54f);
}
QColor orange() {
    return QColor(255, 149, 0);
}
QColor red() {
    return QColor(255, 59, 48);
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

QColor blend(const QColor& from, const QColor& to, double amount) {
    double t = std::clamp(amount, 0.0, 1.0);
    QColor a = from.alpha() == 0 ? withAlpha(to, 0) : from;
    QColor b = to.alpha() == 0 ? withAlpha(from, 0) : to;
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QColor controlFill() {
    return withAlpha(primary(), 0.07);
}
QColor hoverFill() {
    return withAlpha(primary(), 0.12);
}
QColor pressFill() {
    return withAlpha(primary(), 0.2);
}
QColor restingIcon() {
    return withAlpha(primary(), 0.8);
}

QColor hairline() {
    return withAlpha(primary(), 0.09);
}

QColor colour(const Tint& tint) {
    switch (tint.role) {
    case Tint::Role::clear:
        return Qt::transparent;
    case Tint::Role::primary:
        return withAlpha(primary(), tint.opacity);
    case Tint::Role::accent:
        return withAlpha(accent(), tint.opacity);
    case Tint::Role::red:
        return withAlpha(red(), tint.opacity);
    case Tint::Role::white:
        return withAlpha(Qt::white, tint.opacity);
    }
    return Qt::transparent;
}

void paintControlBox(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                     const QColor& outline, double outlineWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (fill.alpha() > 0) {
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, radius, radius);
    }
    if (outline.alpha() > 0 && outlineWidth > 0) {
        double inset = outlineWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(outline, outlineWidth));
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    }
    painter.restore();
}

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

QFont font(double pixelSize, QFont::Weight weight) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(static_cast<int>(pixelSize + 0.5));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QFont monospacedDigits(double pixelSize, QFont::Weight weight) {
    // The text font's figures are already all of one width (tabular); only the digits may line up.
    // A monospaced family would also widen its spaces and letters, so that "29 KB" reads "29  KB".
    return font(pixelSize, weight);
}

QFont monospaced(double pixelSize, QFont::Weight weight) {
    // Named, as the text face is, rather than the system's "monospace": that may resolve to a face
    // the toolkit takes for proportional (one without a spacing in its font configuration), and a
    // machine without this one still gets a fixed-pitch face by the hint.
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(static_cast<int>(pixelSize + 0.5));
    f.setWeight(weight);
    return f;
}

namespace {

void paintSoftShadow(QPainter& painter, const QRectF& rect, double radius, int layers, double strength) {
    painter.setPen(Qt::NoPen);
    for (int i = layers; i >= 1; --i) {
        QRectF r = rect.adjusted(-i, -i + 1.5, i, i + 1.5);
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(strength / layers * (layers - i + 1))));
        painter.drawRoundedRect(r, radius + i, radius + i);
    }
}

} // namespace

void paintGlass(QPainter& painter, const QRectF& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintSoftShadow(painter, rect, radius, 5, 22);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, QColor(255, 255, 255, 236));
    fill.setColorAt(1, QColor(246, 246, 248, 228));
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(0, 0, 0, 22), 1));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

void paintCard(QPainter& painter, const QRectF& rect, double radius, const QColor& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintSoftShadow(painter, rect, radius, 8, 30);
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(0, 0, 0, 18), 1));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

Motion quick(bool reducedMotion) {
    if (reducedMotion) {
        return {120, QEasingCurve::Linear};
    }
    return {250, QEasingCurve::OutCubic};
}

Motion gentle(bool reducedMotion) {
    if (reducedMotion) {
        return {120, QEasingCurve::Linear};
    }
    return {380, QEasingCurve::OutCubic};
}

} // namespace obrisk::ShellStyle
