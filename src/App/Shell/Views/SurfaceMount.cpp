#include "App/Shell/Views/SurfaceMount.h"

#include "App/Kit/FramedScreen.h"
#include "App/Shell/Views/TouchFeedbackOverlay.h"

#include <QEvent>

namespace obrisk {

SurfaceMount::SurfaceMount(QWidget* surface, QWidget* parent) : QWidget(parent), surface_(surface) {
    setAttribute(Qt::WA_NoSystemBackground);
    mount();
}

SurfaceMount::~SurfaceMount() {
    if (holdsSurface()) {
        surface_->hide();
        surface_->setParent(nullptr);
    }
}

bool SurfaceMount::holdsSurface() const {
    return surface_ != nullptr && surface_->parentWidget() == this;
}

void SurfaceMount::mount() {
    if (surface_ == nullptr || holdsSurface()) {
        return;
    }
    surface_->setParent(this);
    surface_->setGeometry(rect());
    surface_->show();
    if (overlay_ != nullptr) {
        overlay_->raise();
    }
}

bool SurfaceMount::event(QEvent* event) {
    bool handled = QWidget::event(event);
    // Entering a window while the surface sits elsewhere takes it back.
    if (event->type() == QEvent::ParentChange && window() != nullptr && window() != this && !holdsSurface()) {
        mount();
    }
    return handled;
}

void SurfaceMount::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (holdsSurface()) {
        surface_->setGeometry(rect());
    }
    if (overlay_ != nullptr) {
        overlay_->setGeometry(rect());
        overlay_->update();
    }
}

void SurfaceMount::updateFrame(QWidget* view, bool showsDeviceFrame, DeviceFrameProfile profile,
                               std::optional<double> radiusFraction) {
    const DeviceFrameSkin& skin = DeviceFrameSkin::skin(profile);
    for (FramedScreen* screen : framedScreens(view)) {
        screen->setShowsDeviceFrame(showsDeviceFrame);
        if (screen->takesFrameRadius()) {
            screen->setFrameRadiusFraction(radiusFraction);
        }
        screen->setFrameSkin(skin);
    }
}

void SurfaceMount::refresh(bool showsDeviceFrame, DeviceFrameProfile profile,
                           std::optional<double> radiusFraction, bool showsTouches, bool reducedMotion) {
    if (surface_ != nullptr && surface_->parentWidget() == nullptr) {
        mount();
    }
    if (surface_ != nullptr) {
        updateFrame(surface_, showsDeviceFrame, profile, radiusFraction);
    }
    updateTouchFeedback(showsTouches, reducedMotion);
}

QRectF SurfaceMount::overlayScreenRect() const {
    if (overlay_ == nullptr || surface_ == nullptr) {
        return {};
    }
    FramedScreen* screen = firstFramedScreen(surface_);
    if (screen == nullptr) {
        return {};
    }
    QRectF inScreen = screen->screenRect();
    QPoint offset = screen->screenWidget()->mapTo(const_cast<SurfaceMount*>(this), QPoint(0, 0));
    return inScreen.translated(offset).translated(-overlay_->pos());
}

void SurfaceMount::updateTouchFeedback(bool enabled, bool reducedMotion) {
    if (!holdsSurface()) {
        // The surface lives in another mount now: this one's marks go, the channel stays as it is.
        if (overlay_ != nullptr) {
            overlay_->hide();
        }
        return;
    }
    std::shared_ptr<TouchFeedbackChannel> channel = touchFeedbackIn(surface_);
    if (!channel) {
        return;
    }
    if (overlay_ == nullptr) {
        QPointer<SurfaceMount> self(this);
        overlay_ = new TouchFeedbackOverlay(
            channel, [self] { return self ? self->overlayScreenRect() : QRectF(); }, this);
        overlay_->setGeometry(rect());
        overlay_->raise();
    }
    overlay_->setReducedMotion(reducedMotion);
    overlay_->setVisible(enabled);
    channel->setEnabled(enabled);
}

} // namespace obrisk
