#include "App/Kit/DeviceFrameChrome.h"

#include "Devices/Contract/PictureGeometry.h"

#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>

namespace obrisk {

namespace {

QColor chromeColour(const ChromeGrey& grey) {
    return QColor::fromRgbF(static_cast<float>(grey.white), static_cast<float>(grey.white),
                            static_cast<float>(grey.white), static_cast<float>(grey.alpha));
}

QRectF chromeRect(const ShellRect& r) {
    return {r.x, r.y, r.width, r.height};
}

QBrush chromeBrush(const ChromePiece& piece) {
    if (piece.kind == ChromePiece::Kind::solid) {
        return chromeColour(piece.fill);
    }
    QRectF r = chromeRect(piece.rect);
    QLinearGradient gradient(r.left() + piece.start.x * r.width(), r.top() + piece.start.y * r.height(),
                             r.left() + piece.end.x * r.width(), r.top() + piece.end.y * r.height());
    for (const ChromeStop& stop : piece.stops) {
        gradient.setColorAt(stop.location, chromeColour(stop.colour));
    }
    return gradient;
}

QPainterPath chromeRounded(const QRectF& rect, double radius) {
    QPainterPath path;
    double r = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace

QRectF DeviceFrameChrome::screenRect(QSize picture, QSize bounds) {
    ShellSize shape{0, 0};
    if (picture.width() > 0 && picture.height() > 0) {
        shape = {static_cast<double>(picture.width()), static_cast<double>(picture.height())};
    }
    std::optional<ShellRect> fitted = PictureGeometry::rect(
        shape, {static_cast<double>(bounds.width()), static_cast<double>(bounds.height())});
    if (!fitted) {
        return {};
    }
    return {fitted->x, fitted->y, fitted->width, fitted->height};
}

void DeviceFrameChrome::paintBeneath(QPainter& painter, const QRectF& screen, double radius) const {
    paint(painter);
    QPainterPath clip;
    clip.addRoundedRect(screen, radius, radius);
    painter.setClipPath(clip);
}

bool DeviceFrameChrome::update(const QRectF& screen, double radius) {
    bool changed = layout_.update({screen.x(), screen.y(), screen.width(), screen.height()}, radius);
    cacheStale_ = cacheStale_ || changed;
    return changed;
}

void DeviceFrameChrome::paintCached(QPainter& painter, QSize viewSize) {
    if (hidden_ || viewSize.isEmpty()) {
        return;
    }
    double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QSize pixels(static_cast<int>(std::ceil(viewSize.width() * ratio)),
                 static_cast<int>(std::ceil(viewSize.height() * ratio)));
    if (cacheStale_ || cache_.size() != pixels || cache_.devicePixelRatio() != ratio) {
        cache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        cache_.setDevicePixelRatio(ratio);
        cache_.fill(Qt::transparent);
        QPainter into(&cache_);
        paint(into);
        cacheStale_ = false;
    }
    painter.drawImage(QPointF(0, 0), cache_);
}

void DeviceFrameChrome::paint(QPainter& painter) const {
    if (hidden_) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(layout_.frame().x, layout_.frame().y);
    // The body's soft shadow, a little below it.
    QRectF body = chromeRect(layout_.body());
    painter.setPen(Qt::NoPen);
    for (int i = 3; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, 34 / i));
        painter.drawPath(chromeRounded(body.adjusted(-i * 0.8, -i * 0.8 + 1, i * 0.8, i * 0.8 + 1),
                                       layout_.outerRadius() + i * 0.8));
    }
    for (const ChromePiece& piece : layout_.pieces()) {
        QRectF rect = chromeRect(piece.rect);
        if (piece.kind == ChromePiece::Kind::ring) {
            QPainterPathStroker stroker;
            stroker.setWidth(piece.ringWidth);
            QPainterPath ring = stroker.createStroke(chromeRounded(chromeRect(piece.ring), piece.ringRadius));
            painter.fillPath(ring, chromeBrush(piece));
            continue;
        }
        QPainterPath shape = chromeRounded(rect, piece.cornerRadius);
        if (piece.shadow) {
            painter.fillPath(shape.translated(0, 0.5), QColor(0, 0, 0, 60));
        }
        painter.fillPath(shape, chromeBrush(piece));
        if (piece.borderWidth > 0) {
            painter.setPen(QPen(chromeColour(piece.border), piece.borderWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape);
            painter.setPen(Qt::NoPen);
        }
    }
    painter.restore();
}

} // namespace obrisk
