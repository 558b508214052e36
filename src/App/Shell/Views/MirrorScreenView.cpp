#include "App/Shell/Views/MirrorScreenView.h"

#include <QPainter>

namespace obrisk {

MirrorScreenView::MirrorScreenView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(1, 1);
}

void MirrorScreenView::setPicture(QImage picture) {
    bool reshaped = picture.size() != picture_.size();
    picture_ = std::move(picture);
    if (reshaped) {
        layoutChrome();
    }
    update();
}

void MirrorScreenView::setShowsDeviceFrame(bool shown) {
    showsFrame_ = shown;
    chrome_.setHidden(!shown);
    update();
}

void MirrorScreenView::setFrameSkin(const DeviceFrameSkin& skin) {
    chrome_.setSkin(skin);
    layoutChrome();
    update();
}

void MirrorScreenView::setFrameRadiusFraction(std::optional<double> fraction) {
    if (fraction == radiusFraction_) {
        return;
    }
    radiusFraction_ = fraction;
    layoutChrome();
    update();
}

QRectF MirrorScreenView::screenRect() const {
    if (picture_.isNull()) {
        return {};
    }
    return DeviceFrameChrome::screenRect(picture_.size(), size());
}

std::optional<ShellSize> MirrorScreenView::videoSize() const {
    if (picture_.isNull()) {
        return std::nullopt;
    }
    return ShellSize{static_cast<double>(picture_.width()), static_cast<double>(picture_.height())};
}

double MirrorScreenView::cornerRadius() const {
    QRectF screen = screenRect();
    return std::min(screen.width(), screen.height()) * radiusFraction_.value_or(defaultRadiusFraction);
}

void MirrorScreenView::layoutChrome() {
    QRectF screen = screenRect();
    if (!screen.isEmpty()) {
        chrome_.update(screen, cornerRadius());
    }
}

void MirrorScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChrome();
}

void MirrorScreenView::paintEvent(QPaintEvent*) {
    QRectF screen = screenRect();
    if (screen.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    chrome_.paintBeneath(painter, screen, cornerRadius());
    painter.drawImage(screen, picture_);
}

} // namespace obrisk
