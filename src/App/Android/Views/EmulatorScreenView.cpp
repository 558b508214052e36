#include "App/Android/Views/EmulatorScreenView.h"

#include "App/Kit/RepaintRequest.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"

#include <QImage>
#include <QPainter>

namespace obrisk {

EmulatorScreenView::EmulatorScreenView(std::shared_ptr<ScreenLayer> layer, QWidget* parent)
    : QWidget(parent), layer_(layer ? std::move(layer) : std::make_shared<ScreenLayer>()),
      repaint_(std::make_shared<RepaintRequest>(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setMinimumSize(1, 1);
    layer_->setOnChange([repaint = repaint_] { repaint->ask(); });
}

EmulatorScreenView::~EmulatorScreenView() {
    repaint_->detach();
}

void EmulatorScreenView::setVideoSize(QSize size) {
    if (size == videoSize_) {
        return;
    }
    videoSize_ = size;
    layoutScreen();
    update();
}

void EmulatorScreenView::setRadiusFraction(double fraction) {
    radiusFraction_ = fraction;
    layoutScreen();
    update();
}

void EmulatorScreenView::setShowsDeviceFrame(bool shown) {
    bezel_.setHidden(!shown);
    update();
}

void EmulatorScreenView::setFrameSkin(const DeviceFrameSkin& skin) {
    bezel_.setSkin(skin);
    layoutScreen();
    update();
}

QRectF EmulatorScreenView::screenRect() const {
    return DeviceFrameChrome::screenRect(videoSize_, size());
}

double EmulatorScreenView::cornerRadius() const {
    QRectF screen = screenRect();
    return std::min(screen.width(), screen.height()) * radiusFraction_;
}

void EmulatorScreenView::layoutScreen() {
    QRectF screen = screenRect();
    if (!screen.isEmpty()) {
        bezel_.update(screen, cornerRadius());
    }
}

void EmulatorScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutScreen();
}

void EmulatorScreenView::paintEvent(QPaintEvent*) {
    QRectF screen = screenRect();
    if (screen.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bezel_.paintBeneath(painter, screen, cornerRadius());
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
    painter.drawImage(screen, frame);
    painted_.fetch_add(1);
}

} // namespace obrisk
