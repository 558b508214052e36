#include "App/Simulator/Views/SimScreenView.h"

#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>

#include <numbers>

namespace obrisk {

SimScreenView::SimScreenView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

SimScreenView::~SimScreenView() = default;

void SimScreenView::setSurface(std::shared_ptr<SimSurface> surface) {
    layer_->setContents(std::move(surface));
    frameArrived();
}

void SimScreenView::frameArrived() {
    // One queued repaint at a time: frames that come while it waits are painted by it.
    if (repaintQueued_.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            repaintQueued_ = false;
            update();
        },
        Qt::QueuedConnection);
}

void SimScreenView::setPanelSize(SimSize size) {
    if (size != panel_) {
        panel_ = size;
        updateGeometry();
        update();
    }
}

void SimScreenView::setOrientation(ControlOrientation orientation) {
    if (orientation != orientation_) {
        orientation_ = orientation;
        update();
    }
}

void SimScreenView::setFrameRadiusFraction(std::optional<double> fraction) {
    radiusFraction_ = fraction;
    update();
}

void SimScreenView::setShowsDeviceFrame(bool shows) {
    showsDeviceFrame_ = shows;
    bezel_.setHidden(!shows);
    update();
}

SimScreenLayout SimScreenView::currentLayout() const {
    return SimScreenLayout::of({static_cast<double>(width()), static_cast<double>(height())}, panel_,
                               orientation_, radiusFraction_);
}

void SimScreenView::paintEvent(QPaintEvent*) {
    SimScreenLayout layout = currentLayout();
    QRectF shown(layout.shown.x, layout.shown.y, layout.shown.width, layout.shown.height);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    bezel_.update(shown, layout.cornerRadius);
    if (showsDeviceFrame_ && !bezel_.isHidden()) {
        bezel_.paint(painter);
    }
    QPainterPath rounded;
    rounded.addRoundedRect(shown, layout.cornerRadius, layout.cornerRadius);
    painter.fillPath(rounded, Qt::black);

    std::shared_ptr<SimSurface> surface = layer_->contents();
    if (!surface || surface->pixelFormat() != SimSurface::bgra || !surface->lockReadOnly()) {
        return;
    }
    if (surface->baseAddress() && surface->width() > 0 && surface->height() > 0) {
        // Blue-first 32-bit pixels with an ignored fourth byte are exactly the toolkit's RGB32.
        QImage frame(surface->baseAddress(), static_cast<int>(surface->width()),
                     static_cast<int>(surface->height()), static_cast<qsizetype>(surface->bytesPerRow()),
                     QImage::Format_RGB32);
        painter.setClipPath(rounded);
        painter.translate(shown.center());
        // Counter-clockwise on screen, as the orientation's turn asks.
        painter.rotate(-layout.rotation * 180 / std::numbers::pi);
        QRectF layer(-layout.layerSize.width / 2, -layout.layerSize.height / 2, layout.layerSize.width,
                     layout.layerSize.height);
        painter.drawImage(layer, frame);
        painted_.fetch_add(1);
    }
    surface->unlockReadOnly();
}

QRectF SimScreenView::pictureRect() const {
    SimRect rect = currentLayout().shown;
    return {rect.x, rect.y, rect.width, rect.height};
}

QSizeF SimScreenView::pictureSize() const {
    SimSize size = videoSize();
    return {size.width, size.height};
}

} // namespace obrisk
