#pragma once

// The app's icons, named as the views name them ("sidebar.left", "scope", "xmark", ...) and drawn
// as line art on a 24-unit grid, so their weight and proportions stay the same at every size and
// colour. An unknown name draws a small circle.
//
//   Symbols::paint(painter, QRectF(0, 0, 16, 16), "house", ShellStyle::primary());
//   QPixmap icon = Symbols::pixmap("camera", 16, colour, devicePixelRatio);
//
// Main thread only (it paints with the toolkit).

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace obrisk::Symbols {

// Draws the symbol centred in `box`, scaled to its shorter side. `weight` thickens the lines
// (1 = regular, about 1.7 grid units).
void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour,
           double weight = 1);
QPixmap pixmap(const QString& name, double size, const QColor& colour, double devicePixelRatio = 1);
// Whether the name has a drawing of its own.
bool known(const QString& name);

} // namespace obrisk::Symbols
