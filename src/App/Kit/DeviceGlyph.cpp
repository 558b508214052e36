#include "App/Kit/DeviceGlyph.h"

#include <QPainter>
#include <QPainterPath>

namespace obrisk {

DeviceGlyph::DeviceGlyph(Kind kind, QColor colour, QWidget* parent)
    : QWidget(parent), kind_(kind), colour_(colour) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString());
}

void DeviceGlyph::paint(QPainter& painter, const QRectF& frame, Kind kind, const QColor& colour) {
    double s = std::min(frame.width(), frame.height()) / 24;
    if (s <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(frame.left() + (frame.width() - 24 * s) / 2,
                      frame.top() + (frame.height() - 24 * s) / 2);
    painter.scale(s, s);
    QPainterPath outline;
    QPainterPath detail;
    switch (kind) {
    case Kind::iPhone:
        outline.addRoundedRect(QRectF(6.5, 2.5, 11, 19), 3, 3);
        detail.addRoundedRect(QRectF(10, 4.8, 4, 1.5), 0.75, 0.75);
        break;
    case Kind::iPad:
        outline.addRoundedRect(QRectF(4.5, 2.5, 15, 19), 2.5, 2.5);
        detail.addEllipse(QRectF(11.15, 4.65, 1.7, 1.7));
        break;
    case Kind::android:
        outline.addRoundedRect(QRectF(6, 2.5, 12, 19), 1.8, 1.8);
        outline.moveTo(18, 7);
        outline.lineTo(19.5, 7);
        outline.lineTo(19.5, 11);
        outline.lineTo(18, 11);
        detail.addEllipse(QRectF(11.15, 4.65, 1.7, 1.7));
        break;
    case Kind::mac:
        outline.addRoundedRect(QRectF(2.5, 3.5, 19, 12), 2, 2);
        outline.moveTo(11, 15.5);
        outline.lineTo(10, 20.5);
        outline.moveTo(13, 15.5);
        outline.lineTo(14, 20.5);
        outline.moveTo(7.5, 20.5);
        outline.lineTo(16.5, 20.5);
        detail.addEllipse(QRectF(11.25, 12.8, 1.5, 1.5));
        break;
    }
    QPen pen(colour, 1.65, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.strokePath(outline, pen);
    painter.fillPath(detail, colour);
    painter.restore();
}

void DeviceGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), kind_, colour_);
}

} // namespace obrisk
