#pragma once

// Colours, fonts and shapes of the testbed phone: a clean light and dark look, DejaVu Sans.

#include "PhoneTypes.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

#include <string>

namespace obrisk::testbed {

struct PhoneStyle {
    bool dark = false;
    // Font scale of the content size category.
    double fontScale = 1.0;
    bool highContrast = false;

    QColor background() const { return dark ? QColor(0, 0, 0) : QColor(242, 242, 247); }
    QColor plainBackground() const { return dark ? QColor(0, 0, 0) : QColor(255, 255, 255); }
    QColor cell() const { return dark ? QColor(28, 28, 30) : QColor(255, 255, 255); }
    QColor cellPressed() const { return dark ? QColor(58, 58, 60) : QColor(209, 209, 214); }
    QColor text() const { return dark ? QColor(255, 255, 255) : QColor(0, 0, 0); }
    QColor secondaryText() const {
        return highContrast ? text() : (dark ? QColor(141, 141, 147) : QColor(110, 110, 115));
    }
    QColor separator() const { return dark ? QColor(56, 56, 58) : QColor(198, 198, 200); }
    QColor tint() const {
        return highContrast ? (dark ? QColor(64, 156, 255) : QColor(0, 64, 221))
                            : (dark ? QColor(10, 132, 255) : QColor(0, 122, 255));
    }
    QColor green() const { return dark ? QColor(48, 209, 88) : QColor(52, 199, 89); }
    QColor red() const { return dark ? QColor(255, 69, 58) : QColor(255, 59, 48); }
    QColor switchOff() const { return dark ? QColor(57, 57, 61) : QColor(233, 233, 234); }
    QColor bar() const { return dark ? QColor(22, 22, 24, 245) : QColor(249, 249, 249, 245); }
    QColor field() const { return dark ? QColor(44, 44, 46) : QColor(255, 255, 255); }
    QColor keyboard() const { return dark ? QColor(43, 43, 43) : QColor(209, 212, 217); }
    QColor key() const { return dark ? QColor(107, 107, 107) : QColor(255, 255, 255); }
    QColor specialKey() const { return dark ? QColor(70, 70, 70) : QColor(172, 179, 188); }

    // A font of `size` points (scaled by the content size), regular, semibold or bold.
    QFont font(double size, int weight = QFont::Normal) const;
    QFont fixedFont(double size, int weight = QFont::Normal) const;
};

QString phoneQString(const std::string& text);
QRectF phoneQRect(const PhoneRect& rect);

// Draws `text` in `rect` elided at the right when it does not fit.
void phoneDrawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                   const QColor& colour, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// The home-screen icon of an app: a rounded square with its glyph.
void phoneDrawIcon(QPainter& painter, const QRectF& rect, const std::string& bundleID,
                   const std::string& name);

// The font scale of a content size category; 1 for "large" and for names it does not know.
double phoneFontScale(const std::string& category);

// "extra-large" as a person reads it: "Extra Large".
std::string phoneCategoryName(const std::string& category);

} // namespace obrisk::testbed
