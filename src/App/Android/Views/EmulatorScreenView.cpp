#include "App/Android/Views/EmulatorScreenView.h"

#include "App/Kit/RepaintRequest.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"

#include <QImage>
#include <QPainter>

namespace obrisk {

EmulatorScreenView::EmulatorScreenView(std::shared_ptr<ScreenLayer> layer, QWidget* parent)
    : FramedPictureView(defaultRadiusFraction, parent),
      layer_(layer ? std::move(layer) : std::make_shared<ScreenLayer>()),
      repaint_(std::make_shared<RepaintRequest>(this)) {
    layer_->setOnChange([repaint = repaint_] { repaint->ask(); });
}

EmulatorScreenView::~EmulatorScreenView() {
    repaint_->detach();
}

void EmulatorScreenView::setFrameSkin(const DeviceFrameSkin& skin) {
    bezel().setSkin(skin);
    layoutScreen();
    update();
}

void EmulatorScreenView::layoutScreen() {
    QRectF screen = screenRect();
    if (!screen.isEmpty()) {
        bezel().update(screen, cornerRadius());
    }
}

void EmulatorScreenView::paintPicture(QPainter& painter, const QRectF& screen) {
    bezel().paintBeneath(painter, screen, cornerRadius());
    painter.fillRect(screen, Qt::black);
    std::shared_ptr<const FrameSurface> surface = layer_->contents();
    if (!surface) {
        return;
    }
    // The surface's own pixels, read in place; the emulator's alpha byte carries nothing.
    auto reading = surface->lockForReading();
    QImage frame(surface->pixels(), surface->width(), surface->height(),
                 static_cast<qsizetype>(surface->bytesPerRow()), QImage::Format_RGBX8888);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The painter's smoothing blends the few pixels nearest each one it draws: scaled down twice or
    // more (the whole panel while recording, or before the stream follows a smaller window), strokes
    // a pixel wide fall between them and vanish. Such a frame is first scaled by averaging every
    // pixel each drawn one covers.
    const double density = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize drawn = (screen.size() * density).toSize();
    if (!drawn.isEmpty() && (frame.width() >= 2 * drawn.width() || frame.height() >= 2 * drawn.height())) {
        painter.drawImage(screen, frame.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
        painter.drawImage(screen, frame);
    }
    painted_.fetch_add(1);
}

} // namespace obrisk
