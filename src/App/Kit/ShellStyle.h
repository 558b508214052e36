#pragma once

// The shell's one look: colours, fonts, the translucent "glass" capsules and cards, and the motion
// curves every view uses, so that the stage, the device windows and the panels read as one app.
//
//   ShellStyle::paintGlass(painter, rect, rect.height() / 2);      // a floating capsule
//   QFont title = ShellStyle::font(13, QFont::DemiBold);
//   QColor dot = ShellStyle::green();
//
// Sizes are in device-independent pixels, which stand for the points of the layout rules.

#include "App/Kit/Look/PaneControlLook.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QRectF>

class QPainter;
class QWidget;

namespace obrisk::ShellStyle {

// The window background, the "window background colour" of the layout rules.
QColor windowBackground();
// Behind the welcome card: a shade darker than the window background.
QColor underPageBackground();
QColor primary(); // text and icons at rest are primary at some opacity
QColor secondary();
QColor tertiary();
QColor accent();
QColor green();
QColor orange();
QColor red();
QColor withAlpha(QColor colour, double alpha);
// Gives a label (or any widget that draws text) its text colour.
void setTextColour(QWidget& widget, const QColor& colour);
// `amount` (clamped to 0..1) of the way from one colour to another; a fade to or from nothing keeps
// the other colour and changes only its opacity.
QColor blend(const QColor& from, const QColor& to, double amount);

// The control fills of the icon buttons: primary at 7, 12 and 20 %, icons at rest at 80 %.
QColor controlFill();
QColor hoverFill();
QColor pressFill();
QColor restingIcon();
// The 1-point outline of cards, secondary buttons, pickers and fields: primary at 9 %.
QColor hairline();
// A colour role of the pane controls' looks, at its opacity.
QColor colour(const Tint& tint);
// A control's rounded box: `fill` inside, `outline` drawn inside the edge (inset by half its width).
void paintControlBox(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                     const QColor& outline, double outlineWidth);

QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);
// Digits of equal width, for timers and counters; the words and spaces beside them as in `font`.
QFont monospacedDigits(double pixelSize, QFont::Weight weight = QFont::Normal);
// The shell's monospaced face, for paths, flags, code and logs: every character of one width.
QFont monospaced(double pixelSize, QFont::Weight weight = QFont::Normal);

// A floating glass surface: translucent white over a soft shadow, a hairline edge.
void paintGlass(QPainter& painter, const QRectF& rect, double radius);
// A pane card surface: the window background, a hairline edge and a shadow.
void paintCard(QPainter& painter, const QRectF& rect, double radius, const QColor& fill = windowBackground());

// The two springs of the app (quick: hover, press, small changes; gentle: layout, panels, on/off),
// as toolkit easing curves with their durations; both become 0.12 s linear with reduced motion.
struct Motion {
    int milliseconds = 0;
    QEasingCurve curve;
};
Motion quick(bool reducedMotion);
Motion gentle(bool reducedMotion);

} // namespace obrisk::ShellStyle
