#include "App/Studio/OverlayViews/OverlayPainter.h"

#include "App/Shell/Views/ShellStyle.h"
#include "App/Studio/Overlay/GridGeometry.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace obrisk::OverlayPainter {

namespace {

QColor colourOf(const LayerColor& colour) {
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.alpha));
}

QImage imageOf(const RasterImage& picture) {
    QImage::Format format =
        picture.format == PixelFormat::rgba8 ? QImage::Format_RGBA8888 : QImage::Format_ARGB32;
    // Shares the pixels for the duration of one paint.
    return QImage(picture.pixels.data(), picture.width, picture.height,
                  static_cast<qsizetype>(picture.bytesPerRow), format);
}

} // namespace

void paint(QPainter& painter, const OverlayLayer& layer, double time) {
    double opacity = layer.presented(LayerKey::opacity, time);
    if (opacity <= 0) {
        return;
    }
    painter.save();
    const LayerRect& frame = layer.frame;
    painter.translate(frame.x, frame.y);
    double scale = layer.presented(LayerKey::scale, time);
    if (scale != 1) {
        painter.translate(frame.width / 2, frame.height / 2);
        painter.scale(scale, scale);
        painter.translate(-frame.width / 2, -frame.height / 2);
    }
    painter.setOpacity(painter.opacity() * opacity);
    QRectF box(0, 0, frame.width, frame.height);
    if (layer.background) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colourOf(*layer.background));
        painter.drawRoundedRect(box, layer.cornerRadius, layer.cornerRadius);
    }
    if (layer.contents && layer.contents->isValid()) {
        painter.drawImage(box, imageOf(*layer.contents));
    }
    if (layer.stroke && !layer.path.empty()) {
        painter.setPen(QPen(colourOf(*layer.stroke), layer.lineWidth));
        for (const LayerSegment& segment : layer.path) {
            painter.drawLine(QPointF(segment.x1, segment.y1), QPointF(segment.x2, segment.y2));
        }
    }
    if (layer.text) {
        painter.setPen(colourOf(layer.textColor));
        painter.setFont(ShellStyle::monospacedDigits(layer.fontSize, QFont::Medium));
        painter.drawText(box, Qt::AlignCenter, QString::fromStdString(*layer.text));
    }
    for (const std::shared_ptr<OverlayLayer>& sublayer : layer.sublayers()) {
        paint(painter, *sublayer, time);
    }
    painter.restore();
}

std::shared_ptr<const RasterImage> ruler(double units, double length, double scale, bool vertical) {
    constexpr double thick = GridGeometry::rulerThickness;
    double width = vertical ? thick : length;
    double height = vertical ? length : thick;
    int pixelsWide = static_cast<int>(std::round(width * scale));
    int pixelsHigh = static_cast<int>(std::round(height * scale));
    if (pixelsWide <= 0 || pixelsHigh <= 0) {
        return nullptr;
    }
    QImage image(pixelsWide, pixelsHigh, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        return nullptr;
    }
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.fillRect(QRectF(0, 0, width, height), QColor::fromRgbF(0, 0, 0, 0.62f));
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.85f), 0.75));
        std::vector<GridGeometry::Tick> ticks = GridGeometry::ticks(units, length);
        for (const GridGeometry::Tick& tick : ticks) {
            if (vertical) {
                painter.drawLine(QPointF(thick - tick.height, tick.position), QPointF(thick, tick.position));
            } else {
                painter.drawLine(QPointF(tick.position, thick - tick.height), QPointF(tick.position, thick));
            }
        }
        painter.setPen(Qt::white);
        painter.setFont(ShellStyle::monospacedDigits(8, QFont::Medium));
        for (const GridGeometry::Tick& tick : ticks) {
            if (!tick.label) {
                continue;
            }
            QPointF corner = vertical ? QPointF(1, tick.position + 1) : QPointF(tick.position + 2, 0);
            painter.drawText(QRectF(corner, QSizeF(40, 12)), Qt::AlignLeft | Qt::AlignTop,
                             QString::fromStdString(*tick.label));
        }
    }
    // Straight alpha, as the layers keep pictures.
    QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    auto picture = std::make_shared<RasterImage>();
    picture->width = straight.width();
    picture->height = straight.height();
    picture->format = PixelFormat::rgba8;
    picture->bytesPerRow = static_cast<std::size_t>(straight.bytesPerLine());
    picture->pixels.assign(straight.constBits(), straight.constBits() + straight.sizeInBytes());
    return picture;
}

} // namespace obrisk::OverlayPainter
