/*
 * Draws a tree of overlay layers with QPainter at a given moment, and renders ruler strips into
 * pictures that layers can show. Painting is recursive: a layer sets up position, scale, opacity
 * and clipping, draws its own parts from back to front, then paints its sublayers inside that same
 * setup before undoing it. Animated values are asked of the layer for the given time, so painting
 * itself keeps no state between calls.
 */
#include "App/Studio/OverlayViews/OverlayPainter.h"

#include "App/Kit/ShellStyle.h"
#include "App/Studio/Overlay/GridGeometry.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace obrisk::OverlayPainter {

namespace {

QColor colourOf(const LayerColor& colour) {
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.alpha));
}

QImage imageOf(const RasterImage& picture) {
    // Anything but rgba8 is read as ARGB32, which holds 32-bit words and so lies in memory as
    // blue, green, red, alpha on a little-endian machine.
    QImage::Format format =
        picture.format == PixelFormat::rgba8 ? QImage::Format_RGBA8888 : QImage::Format_ARGB32;
    // Shares the pixels for the duration of one paint.
    return QImage(picture.pixels.data(), picture.width, picture.height,
                  static_cast<qsizetype>(picture.bytesPerRow), format);
}

// A blur approximated by rings: the shape grown from the blur's inner to its outer edge in steps
// of a point or so, each adding an equal share of the opacity, so the shadow is darkest under the
// shape and fades out over the radius.
void paintShadow(QPainter& painter, const QRectF& box, const LayerShadow& shadow) {
    // A radius of 4 gives 8 rings, each with an eighth of the opacity. The lower bound of 1 keeps
    // the division below valid and turns a radius of 0 into one hard-edged shape.
    int steps = std::max(1, static_cast<int>(std::ceil(shadow.radius * 2)));
    QColor colour(0, 0, 0);
    colour.setAlphaF(static_cast<float>(std::clamp(shadow.opacity / steps, 0.0, 1.0)));
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    QRectF base = box.translated(shadow.offsetX, shadow.offsetY);
    for (int step = 0; step < steps; ++step) {
        // With radius 4 and 8 steps, grow runs from 3.5 down to -3.5 in steps of 1, taking the
        // middle of each step.
        double grow = shadow.radius * (1 - 2.0 * (step + 0.5) / steps);
        QRectF ring = base.adjusted(-grow, -grow, grow, grow);
        // Negative growth can shrink a small box to nothing. Skipping it also keeps the upper
        // bound of the clamp below from falling under its lower one.
        if (ring.width() <= 0 || ring.height() <= 0) {
            continue;
        }
        // The corner grows and shrinks with the ring so the outlines stay parallel, limited to
        // half the shorter side.
        double corner =
            std::clamp(shadow.cornerRadius + grow, 0.0, std::min(ring.width(), ring.height()) / 2);
        painter.drawRoundedRect(ring, corner, corner);
    }
    painter.restore();
}

} // namespace

void paint(QPainter& painter, const OverlayLayer& layer, double time) {
    double opacity = layer.presented(LayerKey::opacity, time);
    // Sublayers are painted from this call, so returning here drops the whole subtree.
    if (opacity <= 0 || layer.hidden) {
        return;
    }
    painter.save();
    const LayerRect& frame = layer.frame;
    // From here on the layer's top left corner is the origin, for its own parts and for the frames
    // of its sublayers.
    painter.translate(frame.x, frame.y);
    double scale = layer.presented(LayerKey::scale, time);
    if (scale != 1) {
        // Moves the origin to the centre so the layer scales around its middle: at scale 2 a frame
        // 100 wide runs from -50 to 150.
        painter.translate(frame.width / 2, frame.height / 2);
        painter.scale(scale, scale);
        painter.translate(-frame.width / 2, -frame.height / 2);
    }
    // Multiplied with the inherited value, so a layer at 0.5 inside a parent at 0.5 paints at
    // 0.25.
    painter.setOpacity(painter.opacity() * opacity);
    QRectF box(0, 0, frame.width, frame.height);
    // The shadow has to be painted before the clip is set, since it reaches beyond the box and
    // would be cut off.
    if (layer.shadow && layer.shadow->opacity > 0) {
        paintShadow(painter, box, *layer.shadow);
    }
    if (layer.background) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colourOf(*layer.background));
        painter.drawRoundedRect(box, layer.cornerRadius, layer.cornerRadius);
    }
    if (layer.masksToBounds) {
        QPainterPath clip;
        clip.addRoundedRect(box, layer.cornerRadius, layer.cornerRadius);
        // Intersecting keeps the clips of outer layers in force; replacing them would let a
        // sublayer draw outside its parent.
        painter.setClipPath(clip, Qt::IntersectClip);
    }
    if (layer.maskWidth) {
        // Reveals the layer from its left edge up to maskWidth, sublayers included. A negative
        // width counts as 0.
        painter.setClipRect(QRectF(0, 0, std::max(0.0, *layer.maskWidth), frame.height), Qt::IntersectClip);
    }
    if (layer.contents && layer.contents->isValid()) {
        QImage picture = imageOf(*layer.contents);
        const LayerRect& part = layer.contentsRect;
        // contentsRect is in fractions of the picture, while drawImage wants its source in picture
        // pixels.
        QRectF source(part.x * picture.width(), part.y * picture.height(), part.width * picture.width(),
                      part.height * picture.height());
        if (layer.contentsFill && source.width() > 0 && source.height() > 0 && box.width() > 0 &&
            box.height() > 0) {
            // The middle of the picture, cut to the frame's proportions.
            double ratio = box.width() / box.height();
            // A 400 x 300 source in a square box has ratio 1: the width kept is 300, and 50 is cut
            // from each side. A source that is too tall loses top and bottom instead.
            if (source.width() / source.height() > ratio) {
                double width = source.height() * ratio;
                source.adjust((source.width() - width) / 2, 0, -(source.width() - width) / 2, 0);
            } else {
                double height = source.width() / ratio;
                source.adjust(0, (source.height() - height) / 2, 0, -(source.height() - height) / 2);
            }
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !layer.nearestFilter);
        painter.drawImage(box, picture, source);
    }
    if (layer.stroke && layer.outlined) {
        painter.setPen(QPen(colourOf(*layer.stroke), layer.lineWidth));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the outline, so moving in by half its width keeps the whole line
        // within the frame.
        double inset = layer.lineWidth / 2;
        painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), layer.cornerRadius,
                                layer.cornerRadius);
    }
    if (layer.stroke && !layer.path.empty()) {
        painter.setPen(
            QPen(colourOf(*layer.stroke), layer.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A line being drawn on shows the part of its length up to strokeEnd.
        double end = std::clamp(layer.presented(LayerKey::strokeEnd, time), 0.0, 1.0);
        double total = 0;
        for (const LayerSegment& segment : layer.path) {
            total += std::hypot(segment.x2 - segment.x1, segment.y2 - segment.y1);
        }
        // With segments of 30 and 10 and an end of 0.5, 20 remain to be drawn: two thirds of the
        // first segment, after which left is -10 and the loop stops.
        double left = total * end;
        for (const LayerSegment& segment : layer.path) {
            double length = std::hypot(segment.x2 - segment.x1, segment.y2 - segment.y1);
            if (left <= 0) {
                break;
            }
            // A segment of zero length counts as complete, which avoids dividing by zero.
            double part = length > 0 ? std::min(1.0, left / length) : 1;
            painter.drawLine(QPointF(segment.x1, segment.y1),
                             QPointF(segment.x1 + (segment.x2 - segment.x1) * part,
                                     segment.y1 + (segment.y2 - segment.y1) * part));
            left -= length;
        }
    }
    if (layer.text) {
        painter.setPen(colourOf(layer.textColor));
        painter.setFont(layer.boldText ? ShellStyle::font(layer.fontSize, QFont::Bold)
                                       : ShellStyle::monospacedDigits(layer.fontSize, QFont::Medium));
        painter.drawText(box, Qt::AlignCenter, QString::fromStdString(*layer.text));
    }
    // Painted last, so sublayers lie over this layer's own parts, later ones on top. They run
    // before restore because they depend on the transform, opacity and clip set above.
    for (const std::shared_ptr<OverlayLayer>& sublayer : layer.sublayers()) {
        paint(painter, *sublayer, time);
    }
    painter.restore();
}

// Length and thickness are in points and scale is pixels per point, so a length of 400 at scale 2
// gives 800 pixels. Returns null when a side rounds to no pixels or the image cannot be allocated.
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
        // The inner block ends the painter before the image is converted, so all drawing is
        // finished by then.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.fillRect(QRectF(0, 0, width, height), QColor::fromRgbF(0, 0, 0, 0.62f));
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.85f), 0.75));
        std::vector<GridGeometry::Tick> ticks = GridGeometry::ticks(units, length);
        for (const GridGeometry::Tick& tick : ticks) {
            if (vertical) {
                // Ticks stand on the strip's right edge when vertical and on its bottom edge when
                // horizontal, and reach inward by their height.
                painter.drawLine(QPointF(thick - tick.height, tick.position), QPointF(thick, tick.position));
            } else {
                painter.drawLine(QPointF(tick.position, thick - tick.height), QPointF(tick.position, thick));
            }
        }
        painter.setPen(Qt::white);
        painter.setFont(ShellStyle::monospacedDigits(8, QFont::Medium));
        // A second pass, so that labels lie over every tick instead of being crossed by a later
        // one.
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
    // The row length comes from the image, since Qt may pad rows; sizeInBytes includes that
    // padding, so the copied bytes and the stride agree.
    picture->bytesPerRow = static_cast<std::size_t>(straight.bytesPerLine());
    picture->pixels.assign(straight.constBits(), straight.constBits() + straight.sizeInBytes());
    return picture;
}

} // namespace obrisk::OverlayPainter
