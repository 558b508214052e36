/*
 * Stacks an input layer on a video view and passes the shell's calls on to the object that holds
 * the state. Picture size, screen rectangle and opacity are read on demand; only the radius choice
 * and the feedback channel are kept here. Sizes flow down from resizeEvent, while pointer mapping
 * asks the video view through a callback.
 */
#include "App/Kit/AndroidSurfaceWidget.h"

#include "App/Kit/AndroidInputWidget.h"
#include "App/Kit/AndroidVideoView.h"
#include "Devices/Contract/TouchFeedbackChannel.h"

#include <QPointer>
#include <QResizeEvent>

namespace obrisk {

AndroidSurfaceWidget::AndroidSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback, QWidget* parent,
                                           std::unique_ptr<AndroidInputView> input)
    : QWidget(parent), feedback_(std::move(feedback)), video_(new AndroidVideoView(this)),
      input_(new AndroidInputWidget(this, std::move(input))), dimming_(new ReconnectDimming(video_, this)) {
    if (feedback_) {
        input_->input().fallbackTouchFeedback = feedback_;
    }
    // The rectangle the picture is drawn into is the one pointer positions map from; both views
    // fill this widget, so their coordinates agree.
    QPointer<AndroidVideoView> video = video_;
    // Asked afresh at each call, so a resize or a new video size needs no update here; the guarded
    // pointer gives no rectangle once the video view is gone.
    input_->input().screenRect = [video]() -> std::optional<ShellRect> {
        if (!video) {
            return std::nullopt;
        }
        QRectF shown = video->screenRect();
        return ShellRect{shown.x(), shown.y(), shown.width(), shown.height()};
    };
    // The two siblings overlap fully, so the input layer must be on top to get pointer events.
    input_->raise();
}

void AndroidSurfaceWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages these children; both need the same rectangle set by hand.
    video_->setGeometry(rect());
    input_->setGeometry(rect());
}

void AndroidSurfaceWidget::setReconnecting(bool reconnecting) {
    dimming_->setReconnecting(reconnecting);
}

double AndroidSurfaceWidget::pictureOpacity() const {
    return dimming_->opacity();
}

void AndroidSurfaceWidget::setShowsDeviceFrame(bool shown) {
    video_->bezel().setHidden(!shown);
    video_->update();
}

void AndroidSurfaceWidget::setFrameSkin(const DeviceFrameSkin& skin) {
    video_->bezel().setSkin(skin);
    video_->update();
}

void AndroidSurfaceWidget::setFrameRadiusFraction(std::optional<double> fraction) {
    // Kept unresolved, so frameRadiusFraction() can tell no choice from an explicit default.
    radiusFraction_ = fraction;
    video_->setRadiusFraction(fraction.value_or(AndroidVideoView::defaultRadiusFraction));
}

std::optional<double> AndroidSurfaceWidget::frameRadiusFraction() const {
    return radiusFraction_;
}

QRectF AndroidSurfaceWidget::screenRect() const {
    return video_->screenRect();
}

std::optional<ShellSize> AndroidSurfaceWidget::videoSize() const {
    QSize size = video_->videoSize();
    // Either side at zero, such as 1080 by 0, counts as no size.
    if (size.isEmpty()) {
        return std::nullopt;
    }
    return ShellSize{static_cast<double>(size.width()), static_cast<double>(size.height())};
}

QWidget* AndroidSurfaceWidget::screenWidget() {
    return video_;
}

} // namespace obrisk
