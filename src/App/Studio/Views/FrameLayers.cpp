#include "App/Studio/Views/FrameLayers.h"

#include "App/Studio/StoreSize.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace obrisk {

namespace {

QRectF qt(const ShellRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

QPainterPath rounded(const QRectF& rect, double radius) {
    double clamped = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(rect, clamped, clamped);
    return path;
}

QColor grey(double level) {
    int value = static_cast<int>(std::lround(level * 255));
    return QColor(value, value, value);
}

QImage canvasImage(const CanvasLayout& layout) {
    QImage image(static_cast<int>(layout.canvas.width), static_cast<int>(layout.canvas.height),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The widths of three box blurs whose sum is closest to a Gaussian of standard deviation `sigma`.
std::array<int, 3> gaussianBoxes(double sigma) {
    constexpr int passes = 3;
    int lower = static_cast<int>(std::floor(std::sqrt(12 * sigma * sigma / passes + 1)));
    if (lower % 2 == 0) {
        --lower;
    }
    lower = std::max(lower, 1);
    const int upper = lower + 2;
    const double wide = (12 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3 * passes) /
                        (-4.0 * lower - 4);
    const int narrow = static_cast<int>(std::lround(wide));
    std::array<int, 3> widths{};
    for (int i = 0; i < passes; ++i) {
        widths[static_cast<std::size_t>(i)] = i < narrow ? lower : upper;
    }
    return widths;
}

// One box blur of `width` (odd) pixels along rows (`across`) or columns, the edge pixels repeated
// outward.
void boxBlur(QImage& image, int width, bool across) {
    const int radius = width / 2;
    const int length = across ? image.width() : image.height();
    const int lines = across ? image.height() : image.width();
    std::vector<std::array<int, 4>> line(static_cast<std::size_t>(length));
    auto pixel = [&](int line, int at) -> QRgb& {
        const int x = across ? at : line;
        const int y = across ? line : at;
        return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
    };
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            const QRgb value = pixel(l, i);
            line[static_cast<std::size_t>(i)] = {qRed(value), qGreen(value), qBlue(value), qAlpha(value)};
        }
        auto at = [&](int i) -> const std::array<int, 4>& {
            return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))];
        };
        std::array<int, 4> sum{};
        for (int i = -radius; i <= radius; ++i) {
            for (std::size_t c = 0; c < 4; ++c) {
                sum[c] += at(i)[c];
            }
        }
        for (int i = 0; i < length; ++i) {
            pixel(l, i) = qRgba((sum[0] + radius) / width, (sum[1] + radius) / width,
                                (sum[2] + radius) / width, (sum[3] + radius) / width);
            for (std::size_t c = 0; c < 4; ++c) {
                sum[c] += at(i + radius + 1)[c] - at(i - radius)[c];
            }
        }
    }
}

// A Gaussian blur of standard deviation `sigma` pixels, the edge pixels extended without limit: three
// box blurs on a copy shrunk so that the boxes stay a few pixels wide, grown back smoothly (the
// shrinking and growing add under a twentieth to the spread).
QImage gaussianBlurred(const QImage& image, double sigma) {
    if (sigma < 0.5 || image.isNull()) {
        return image;
    }
    const double shrink = std::max(1.0, sigma / 3);
    const QSize small(std::max(1, static_cast<int>(std::lround(image.width() / shrink))),
                      std::max(1, static_cast<int>(std::lround(image.height() / shrink))));
    QImage work = image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double alongX = sigma * small.width() / image.width();
    const double alongY = sigma * small.height() / image.height();
    for (std::size_t pass = 0; pass < 3; ++pass) {
        boxBlur(work, gaussianBoxes(alongX)[pass], true);
        boxBlur(work, gaussianBoxes(alongY)[pass], false);
    }
    return work.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The shape's shadow: black at alpha 0.45, blurred, moved up by 0.4 of the blur radius.
void drawShadow(QPainter& painter, const QSize& canvas, const QPainterPath& shape) {
    double radius = 0.025 * std::max(canvas.width(), canvas.height());
    QImage shadow(canvas, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter shade(&shadow);
        shade.setRenderHint(QPainter::Antialiasing);
        shade.fillPath(shape, QColor(0, 0, 0, 115));
    }
    // A shadow's blur radius spreads it as a Gaussian of half that radius.
    painter.drawImage(QPointF(0, -0.4 * radius), gaussianBlurred(shadow, radius / 2));
}

void drawBackdrop(QPainter& painter, const QSize& canvas, const FrameStyle& style, const QImage* sample) {
    const FrameStyle::Backdrop& backdrop = style.backdrop;
    switch (backdrop.kind) {
    case FrameStyle::Backdrop::Kind::transparent:
        return;
    case FrameStyle::Backdrop::Kind::solid:
        painter.fillRect(QRect(QPoint(0, 0), canvas), FrameLayers::hexColour(backdrop.first));
        return;
    case FrameStyle::Backdrop::Kind::gradient: {
        QLinearGradient gradient(QPointF(0, 0), QPointF(0.3 * canvas.width(), canvas.height()));
        gradient.setColorAt(0, FrameLayers::hexColour(backdrop.first));
        gradient.setColorAt(1, FrameLayers::hexColour(backdrop.second));
        painter.fillRect(QRect(QPoint(0, 0), canvas), gradient);
        return;
    }
    case FrameStyle::Backdrop::Kind::blurredScreen:
        painter.fillRect(QRect(QPoint(0, 0), canvas), grey(0.1));
        if (sample && !sample->isNull()) {
            QImage cover = sample->scaled(canvas, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            QImage centred =
                cover.copy((cover.width() - canvas.width()) / 2, (cover.height() - canvas.height()) / 2,
                           canvas.width(), canvas.height());
            painter.drawImage(0, 0,
                              gaussianBlurred(centred, 0.03 * std::max(canvas.width(), canvas.height())));
        }
        return;
    }
}

void drawButtons(QPainter& painter, const ShellRect& body, ControlDeviceKind kind) {
    double t = std::max(1.0, 0.008 * body.width);
    auto button = [&](double left, double top, double height) {
        painter.fillPath(
            rounded(QRectF(left, body.y + top * body.height, 1.2 * t, height * body.height), 0.5 * t),
            grey(0.14));
    };
    double leftEdge = body.x - t;
    double rightEdge = body.x + body.width - 0.2 * t;
    if (kind == ControlDeviceKind::simulator || kind == ControlDeviceKind::iPhone) {
        button(leftEdge, 0.16, 0.03);
        button(leftEdge, 0.215, 0.055);
        button(leftEdge, 0.285, 0.055);
        button(rightEdge, 0.235, 0.085);
    } else {
        button(rightEdge, 0.19, 0.05);
        button(rightEdge, 0.27, 0.1);
    }
}

} // namespace

QColor FrameLayers::hexColour(const std::string& text) {
    std::string digits = !text.empty() && text.front() == '#' ? text.substr(1) : text;
    if (digits.size() != 6 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        return Qt::black;
    }
    unsigned value = static_cast<unsigned>(std::stoul(digits, nullptr, 16));
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

bool FrameLayers::hasCamera(const ShellRect& screen) {
    double longer = std::max(screen.width, screen.height);
    double shorter = std::min(screen.width, screen.height);
    bool tall = shorter <= 1 ? longer > 1.9 : longer / shorter > 1.9;
    return tall && screen.width < screen.height;
}

FrameLayers FrameLayers::draw(const CanvasLayout& layout, const FrameStyle& style, ControlDeviceKind kind,
                              const QImage* sample) {
    FrameLayers layers;
    layers.under = canvasImage(layout);
    QSize canvas = layers.under.size();
    QRectF screen = qt(layout.screen);
    QRectF body = qt(layout.body);
    {
        QPainter painter(&layers.under);
        painter.setRenderHint(QPainter::Antialiasing);
        FrameStyle shown = style;
        // A store listing takes no transparency: its canvas is white where nothing else is drawn.
        if (StoreSize::find(style.storeSizeID) != nullptr &&
            style.backdrop.kind == FrameStyle::Backdrop::Kind::transparent) {
            shown.backdrop = FrameStyle::Backdrop::solid("#FFFFFF");
        }
        drawBackdrop(painter, canvas, shown, sample);
        if (style.bezel != FrameStyle::Bezel::none) {
            QPainterPath shape = rounded(body, layout.bodyRadius);
            drawShadow(painter, canvas, shape);
            painter.fillPath(shape, grey(0.07));
            if (style.bezel == FrameStyle::Bezel::full) {
                drawButtons(painter, layout.body, kind);
            }
            painter.fillPath(shape, grey(0.07));
            double inset = layout.scale;
            painter.setPen(QPen(grey(0.24), std::max(1.0, 2 * layout.scale)));
            painter.drawPath(rounded(body.adjusted(inset, inset, -inset, -inset), layout.bodyRadius - inset));
        } else if (style.shadow && layout.screenRadius > 0) {
            QPainterPath shape = rounded(screen, layout.screenRadius);
            drawShadow(painter, canvas, shape);
            painter.fillPath(shape, Qt::black);
        }
    }
    layers.mask = canvasImage(layout);
    {
        QPainter painter(&layers.mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded(screen, layout.screenRadius), Qt::white);
    }
    if (style.bezel == FrameStyle::Bezel::full && hasCamera(layout.screen)) {
        QImage over = canvasImage(layout);
        QPainter painter(&over);
        painter.setRenderHint(QPainter::Antialiasing);
        double w = screen.width();
        if (kind == ControlDeviceKind::emulator || kind == ControlDeviceKind::androidPhone) {
            double d = 0.04 * w;
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            painter.drawEllipse(QRectF(screen.center().x() - d / 2, screen.top() + 0.03 * w, d, d));
        } else {
            QRectF pill(screen.center().x() - 0.155 * w, screen.top() + 0.03 * w, 0.31 * w, 0.09 * w);
            painter.fillPath(rounded(pill, pill.height() / 2), Qt::black);
        }
        painter.end();
        layers.over = over;
    }
    double diameter = 0.14 * std::min(layout.screen.width, layout.screen.height);
    int side = std::max(4, static_cast<int>(std::ceil(diameter)));
    layers.finger = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    layers.finger.fill(Qt::transparent);
    {
        QPainter painter(&layers.finger);
        painter.setRenderHint(QPainter::Antialiasing);
        double inset = 0.04 * side;
        painter.setPen(QPen(QColor(0, 0, 0, 89), 0.05 * side));
        painter.setBrush(QColor(255, 255, 255, 102));
        painter.drawEllipse(QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
    }
    return layers;
}

namespace frameLayersDetail {

// The smallest rectangle holding every pixel of `image` that is not fully transparent.
QRect drawnBounds(const QImage& image) {
    int top = image.height(), bottom = -1, left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) != 0) {
                top = std::min(top, y);
                bottom = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace frameLayersDetail

FrameComposer::FrameComposer(CanvasLayout layout, FrameLayers layers, std::optional<QSize> visible,
                             std::optional<UnitRect> reframe)
    : layout_(layout), layers_(std::move(layers)), visible_(visible), reframe_(reframe),
      overBounds_(layers_.over ? frameLayersDetail::drawnBounds(*layers_.over) : QRect()) { }

QImage FrameComposer::compose(const QImage& screen, const std::vector<FingerState>& fingers) const {
    QImage picture = screen;
    if (visible_ && visible_->width() <= picture.width() && visible_->height() <= picture.height() &&
        *visible_ != picture.size()) {
        picture = picture.copy(0, 0, visible_->width(), visible_->height());
    }
    QRectF target = qt(layout_.screen);
    QSizeF fitted = QSizeF(picture.size()).scaled(target.size(), Qt::KeepAspectRatio);
    QRectF placed(target.center().x() - fitted.width() / 2, target.center().y() - fitted.height() / 2,
                  fitted.width(), fitted.height());

    // Only the screen's own area changes from frame to frame: the picture is scaled once to its
    // whole-pixel size (a transformed draw samples every pixel through the painter, many times
    // slower) and cut to the screen's rounded shape there.
    QImage canvas = layers_.under.copy();
    const QRect area = target.toAlignedRect().intersected(canvas.rect());
    const QRect at = placed.toRect();
    if (!area.isEmpty()) {
        QImage shown;
        if (at.contains(area)) {
            // The picture fills the whole screen (the usual case: the screen has the picture's
            // shape): its scaled copy is cut to shape in place.
            const QRect inPicture = area.translated(-at.topLeft());
            shown = at.size() == picture.size()
                        ? picture
                        : picture.scaled(at.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (inPicture != shown.rect()) {
                shown = shown.copy(inPicture);
            }
            shown.convertTo(QImage::Format_ARGB32_Premultiplied);
        } else {
            // Black bars where the picture leaves the screen uncovered.
            shown = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
            shown.fill(Qt::transparent);
            QPainter painter(&shown);
            painter.translate(-area.topLeft());
            painter.fillRect(target, Qt::black);
            if (!at.isEmpty()) {
                painter.drawImage(at.topLeft(), at.size() == picture.size()
                                                    ? picture
                                                    : picture.scaled(at.size(), Qt::IgnoreAspectRatio,
                                                                     Qt::SmoothTransformation));
            }
        }
        QPainter painter(&shown);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(QPoint(0, 0), layers_.mask, area);
        painter.end();
        QPainter onCanvas(&canvas);
        onCanvas.drawImage(area.topLeft(), shown);
    }
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (layers_.over && !overBounds_.isEmpty()) {
            painter.drawImage(overBounds_.topLeft(), *layers_.over, overBounds_);
        }
        for (const FingerState& finger : fingers) {
            double side = layers_.finger.width() * finger.scale;
            QPointF centre(target.x() + finger.point.x * target.width(),
                           target.y() + finger.point.y * target.height());
            painter.setOpacity(std::clamp(finger.opacity, 0.0, 1.0));
            painter.drawImage(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side),
                              layers_.finger);
        }
        painter.setOpacity(1);
    }
    if (reframe_ && reframe_->width > 0 && reframe_->height > 0 &&
        (reframe_->width < 1 || reframe_->height < 1)) {
        double w = canvas.width();
        double h = canvas.height();
        QRectF region(reframe_->x * w, reframe_->y * h, reframe_->width * w, reframe_->height * h);
        double zoom = std::max(w / region.width(), h / region.height());
        QImage zoomed(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        zoomed.fill(Qt::transparent);
        QPainter painter(&zoomed);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(w / 2, h / 2);
        painter.scale(zoom, zoom);
        painter.translate(-region.center().x(), -region.center().y());
        painter.setClipRect(region);
        painter.drawImage(0, 0, canvas);
        painter.end();
        return zoomed;
    }
    return canvas;
}

} // namespace obrisk
