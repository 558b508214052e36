/*
 * Supplies the drawing basics of the phone's look: fonts sized by the content size setting, text
 * that is cut to fit, and app icons drawn from shapes instead of image files. phoneFontScale turns
 * a category name into the factor that PhoneStyle::font applies, while fixedFont leaves it out.
 * phoneDrawIcon picks a background and a glyph by bundle ID and hands both to the helpers above
 * it. These measure in fractions of the icon's rectangle, so an icon keeps its proportions at any
 * size.
 */
#include "PhoneStyle.h"

#include "PhoneApps.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

namespace obrisk::testbed {

// The scale is capped at 2, so the largest categories don't grow text further: size 17 gives 19
// pixels at scale 1.12 and 34 at both 2.35 and 3.12. The floor of 1 is there because Qt rejects a
// pixel size of zero or less.
QFont PhoneStyle::font(double size, int weight) const {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size * std::min(fontScale, 2.0)))));
    // High contrast lifts lighter weights to semibold and leaves semibold and bolder ones alone.
    font.setWeight(
        static_cast<QFont::Weight>(highContrast && weight < QFont::DemiBold ? QFont::DemiBold : weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Ignores both the content size and high contrast, for text that must keep its size and weight
// whatever the user's settings.
QFont PhoneStyle::fixedFont(double size, int weight) const {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Names must match exactly, in lower case with hyphens. The factors above 2 are returned in full;
// the cap is applied in PhoneStyle::font, so other users of fontScale see the whole value.
double phoneFontScale(const std::string& category) {
    static const std::pair<const char*, double> table[] = {
        {"extra-small", 0.82},
        {"small", 0.88},
        {"medium", 0.94},
        {"large", 1.0},
        {"extra-large", 1.12},
        {"extra-extra-large", 1.24},
        {"extra-extra-extra-large", 1.35},
        {"accessibility-medium", 1.6},
        {"accessibility-large", 1.9},
        {"accessibility-extra-large", 2.35},
        {"accessibility-extra-extra-large", 2.76},
        {"accessibility-extra-extra-extra-large", 3.12},
    };
    for (const auto& [name, scale] : table) {
        if (category == name) {
            return scale;
        }
    }
    return 1.0;
}

std::string phoneCategoryName(const std::string& category) {
    std::string name;
    // Set at the start and after each hyphen, so the next character begins a word and is
    // capitalised.
    bool upper = true;
    for (char c : category) {
        if (c == '-') {
            name.push_back(' ');
            upper = true;
        } else {
            // The cast matters because std::toupper is undefined for negative values, which a
            // plain char can hold for bytes outside ASCII.
            name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
            upper = false;
        }
    }
    return name;
}

// Passes the length along, so a text with a zero byte inside isn't cut there.
QString phoneQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRectF phoneQRect(const PhoneRect& rect) {
    return QRectF(rect.x, rect.y, rect.width, rect.height);
}

// Leaves its font and pen set on the painter; a caller that needs the earlier ones must save and
// restore them.
void phoneDrawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                   const QColor& colour, Qt::Alignment alignment) {
    painter.setFont(font);
    painter.setPen(colour);
    // Measures with the same font that draws, or the cut would fall in the wrong place. Only the
    // width is checked, not the height.
    QFontMetricsF metrics(font);
    QString shown = metrics.horizontalAdvance(text) > rect.width()
                        ? metrics.elidedText(text, Qt::ElideRight, rect.width())
                        : text;
    painter.drawText(rect, static_cast<int>(alignment), shown);
}

namespace {

// Gives an app without a drawn glyph a colour of its own that stays the same while the program
// runs. The hash picks only the hue, from 0 to 359; the fixed saturation and brightness keep the
// white letter readable. Two apps can share a hue.
QColor phoneIconHue(const std::string& bundleID) {
    std::size_t hash = std::hash<std::string>{}(bundleID);
    return QColor::fromHsv(static_cast<int>(hash % 360), 170, 230);
}

// The corner radius is 0.225 of the width, 13.5 for an icon 60 wide. phoneDrawNotesGlyph clips to
// the same shape, so the two factors must change together.
void phoneIconBackground(QPainter& painter, const QRectF& rect, const QColor& top, const QColor& bottom) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    QPainterPath shape;
    shape.addRoundedRect(rect, rect.width() * 0.225, rect.width() * 0.225);
    painter.fillPath(shape, gradient);
}

void phoneDrawGear(QPainter& painter, const QRectF& rect) {
    QPointF c = rect.center();
    double r = rect.width() * 0.34;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 240, 245));
    // Twelve teeth at 30 degrees make the full turn. Each is drawn pointing up from the centre,
    // and the inner save and restore keep the rotations from adding up.
    for (int tooth = 0; tooth < 12; ++tooth) {
        painter.save();
        painter.translate(c);
        painter.rotate(tooth * 30.0);
        painter.drawRoundedRect(QRectF(-r * 0.13, -r * 1.0, r * 0.26, r * 0.4), r * 0.05, r * 0.05);
        painter.restore();
    }
    // The disc covers the inner ends of the teeth, which reach in to 0.6 r, below its radius of
    // 0.78 r. The smaller circles go on top, from large to small, to leave a ring and a hub.
    painter.drawEllipse(c, r * 0.78, r * 0.78);
    painter.setBrush(QColor(142, 142, 147));
    painter.drawEllipse(c, r * 0.5, r * 0.5);
    painter.setBrush(QColor(240, 240, 245));
    painter.drawEllipse(c, r * 0.28, r * 0.28);
    painter.restore();
}

void phoneDrawNotesGlyph(QPainter& painter, const QRectF& rect) {
    painter.save();
    QPainterPath shape;
    shape.addRoundedRect(rect, rect.width() * 0.225, rect.width() * 0.225);
    // Without the clip, the square corners of the yellow band would stick out of the rounded icon.
    // The final restore lifts it again.
    painter.setClipPath(shape);
    painter.fillRect(QRectF(rect.x(), rect.y(), rect.width(), rect.height() * 0.28), QColor(255, 204, 0));
    painter.setPen(QPen(QColor(199, 199, 204), rect.width() * 0.025));
    for (int line = 0; line < 4; ++line) {
        // The lines lie at 0.45, 0.59, 0.73 and 0.87 of the height, all below the band, which ends
        // at 0.28.
        double y = rect.y() + rect.height() * (0.45 + line * 0.14);
        painter.drawLine(QPointF(rect.x() + rect.width() * 0.14, y),
                         QPointF(rect.right() - rect.width() * 0.14, y));
    }
    painter.restore();
}

void phoneDrawBag(QPainter& painter, const QRectF& rect) {
    painter.save();
    double w = rect.width();
    QRectF body(rect.x() + w * 0.24, rect.y() + w * 0.36, w * 0.52, w * 0.44);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(body, w * 0.06, w * 0.06);
    painter.setPen(QPen(Qt::white, w * 0.06, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half circle, here the upper
    // one. Its ends lie at 0.35 of the width below the top and the bag begins at 0.36, so the
    // handle meets the bag.
    painter.drawArc(QRectF(rect.x() + w * 0.36, rect.y() + w * 0.2, w * 0.28, w * 0.3), 0, 180 * 16);
    painter.restore();
}

void phoneDrawBell(QPainter& painter, const QRectF& rect) {
    painter.save();
    double w = rect.width();
    QPointF c = rect.center();
    QPainterPath bell;
    bell.moveTo(c.x() - w * 0.26, c.y() + w * 0.16);
    // The second curve mirrors the first about the centre line; change their offsets in pairs to
    // keep the bell even.
    bell.cubicTo(c.x() - w * 0.18, c.y() + w * 0.05, c.x() - w * 0.22, c.y() - w * 0.28, c.x(),
                 c.y() - w * 0.28);
    bell.cubicTo(c.x() + w * 0.22, c.y() - w * 0.28, c.x() + w * 0.18, c.y() + w * 0.05, c.x() + w * 0.26,
                 c.y() + w * 0.16);
    bell.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(bell);
    // The clapper reaches from 0.15 to 0.29 of the width below the centre, so it slightly overlaps
    // the bell's lower edge at 0.16 and no gap shows.
    painter.drawEllipse(QPointF(c.x(), c.y() + w * 0.22), w * 0.07, w * 0.07);
    painter.restore();
}

void phoneDrawCompass(QPainter& painter, const QRectF& rect) {
    painter.save();
    double w = rect.width();
    QPointF c = rect.center();
    painter.setPen(QPen(QColor(255, 255, 255, 220), w * 0.03));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(c, w * 0.33, w * 0.33);
    QPainterPath north;
    north.moveTo(c.x() + w * 0.2, c.y() - w * 0.2);
    north.lineTo(c.x() + w * 0.05, c.y() - w * 0.05);
    north.lineTo(c.x() - w * 0.05, c.y() + w * 0.05);
    north.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    QPainterPath needle;
    needle.moveTo(c.x() + w * 0.2, c.y() - w * 0.2);
    needle.lineTo(c.x() + w * 0.04, c.y() + w * 0.04);
    needle.lineTo(c.x() - w * 0.04, c.y() - w * 0.04);
    needle.closeSubpath();
    painter.drawPath(needle);
    painter.setBrush(Qt::white);
    // Shares its short base with the red needle and points the opposite way, so the two halves
    // form one straight pointer.
    QPainterPath tail;
    tail.moveTo(c.x() - w * 0.2, c.y() + w * 0.2);
    tail.lineTo(c.x() + w * 0.04, c.y() + w * 0.04);
    tail.lineTo(c.x() - w * 0.04, c.y() - w * 0.04);
    tail.closeSubpath();
    painter.drawPath(tail);
    painter.restore();
}

} // namespace

// The painter comes back as it was given, with antialiasing, font and pen restored.
void phoneDrawIcon(QPainter& painter, const QRectF& rect, const std::string& bundleID,
                   const std::string& name) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (bundleID == PhoneApps::settings) {
        phoneIconBackground(painter, rect, QColor(174, 174, 178), QColor(99, 99, 102));
        phoneDrawGear(painter, rect);
    } else if (bundleID == PhoneApps::notes) {
        phoneIconBackground(painter, rect, QColor(255, 255, 255), QColor(245, 245, 245));
        phoneDrawNotesGlyph(painter, rect);
    } else if (bundleID == PhoneApps::catalogue) {
        phoneIconBackground(painter, rect, QColor(255, 159, 10), QColor(255, 94, 58));
        phoneDrawBag(painter, rect);
    } else if (bundleID == PhoneApps::alerts) {
        phoneIconBackground(painter, rect, QColor(255, 69, 58), QColor(215, 0, 21));
        phoneDrawBell(painter, rect);
    } else if (bundleID == PhoneApps::safari) {
        phoneIconBackground(painter, rect, QColor(90, 200, 250), QColor(0, 122, 255));
        phoneDrawCompass(painter, rect);
    } else {
        // Takes in installed apps as well as built-in ones without a glyph of their own, such as
        // Chatter and Checkout.
        QColor hue = phoneIconHue(bundleID);
        phoneIconBackground(painter, rect, hue.lighter(120), hue.darker(125));
        QString letter = name.empty() ? QStringLiteral("?") : phoneQString(name).left(1).toUpper();
        QFont font(QStringLiteral("DejaVu Sans"));
        // The letter follows the icon's height, 30 pixels for an icon 60 high, and not the content
        // size, so it can't outgrow the icon.
        font.setPixelSize(static_cast<int>(rect.height() * 0.5));
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect, Qt::AlignCenter, letter);
    }
    painter.restore();
}

} // namespace obrisk::testbed
