#include "App/Kit/FramedPictureView.h"

#include <QPainter>

#include <algorithm>

namespace obrisk {

FramedPictureView::FramedPictureView(double radiusFraction, QWidget* parent)
    : QWidget(parent), radiusFraction_(radiusFraction) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setMinimumSize(1, 1);
}

void FramedPictureView::setVideoSize(QSize size) {
    if (size == videoSize_) {
        return;
    }
    videoSize_ = size;
    layoutScreen();
    update();
}

void FramedPictureView::setRadiusFraction(double fraction) {
    radiusFraction_ = fraction;
    layoutScreen();
    update();
}

void FramedPictureView::setShowsDeviceFrame(bool shown) {
    bezel_.setHidden(!shown);
    update();
}

QRectF FramedPictureView::screenRect() const {
    return DeviceFrameChrome::screenRect(videoSize_, size());
}

double FramedPictureView::cornerRadius() const {
    QRectF screen = screenRect();
    return std::min(screen.width(), screen.height()) * radiusFraction_;
}

void FramedPictureView::paintEvent(QPaintEvent*) {
    QRectF screen = screenRect();
    if (screen.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintPicture(painter, screen);
}

void FramedPictureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutScreen();
}

} // namespace obrisk
