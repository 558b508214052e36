#include "App/Android/Views/AndroidWidgetView.h"

#include "App/Android/Views/AndroidInputWidget.h"
#include "App/Android/Views/AndroidVideoView.h"
#include "Devices/Android/Link/AgentInputGate.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/Contract/TouchFeedbackChannel.h"

#include <QGraphicsOpacityEffect>
#include <QResizeEvent>

namespace obrisk {

AndroidSurfaceWidget::AndroidSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback, QWidget* parent,
                                           std::unique_ptr<AndroidInputView> input)
    : QWidget(parent), feedback_(std::move(feedback)), video_(new AndroidVideoView(this)),
      input_(new AndroidInputWidget(this, std::move(input))), dimming_(new QGraphicsOpacityEffect(video_)) {
    dimming_->setOpacity(1);
    dimming_->setEnabled(false);
    video_->setGraphicsEffect(dimming_);
    if (feedback_) {
        input_->input().fallbackTouchFeedback = feedback_;
    }
    // The rectangle the picture is drawn into is the one pointer positions map from; both views
    // fill this widget, so their coordinates agree.
    QPointer<AndroidVideoView> video = video_;
    input_->input().screenRect = [video]() -> std::optional<ShellRect> {
        if (!video) {
            return std::nullopt;
        }
        QRectF shown = video->screenRect();
        return ShellRect{shown.x(), shown.y(), shown.width(), shown.height()};
    };
    input_->raise();
}

void AndroidSurfaceWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    video_->setGeometry(rect());
    input_->setGeometry(rect());
}

void AndroidSurfaceWidget::setReconnecting(bool reconnecting) {
    dimming_->setOpacity(reconnecting ? reconnectingOpacity : 1);
    dimming_->setEnabled(reconnecting);
}

double AndroidSurfaceWidget::pictureOpacity() const {
    return dimming_->isEnabled() ? dimming_->opacity() : 1;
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
    if (size.isEmpty()) {
        return std::nullopt;
    }
    return ShellSize{static_cast<double>(size.width()), static_cast<double>(size.height())};
}

QWidget* AndroidSurfaceWidget::screenWidget() {
    return video_;
}

AndroidWidgetView::AndroidWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : feedback_(feedback), host_(new AndroidSurfaceWidget(std::move(feedback))),
      display_(host_->video()->display()) { }

AndroidWidgetView::~AndroidWidgetView() {
    delete host_.data();
}

std::optional<PictureSize> AndroidWidgetView::videoSize() const {
    if (!host_) {
        return std::nullopt;
    }
    auto size = host_->videoSize();
    return size ? std::optional<PictureSize>(PictureSize{size->width, size->height}) : std::nullopt;
}

void AndroidWidgetView::flushPicture() {
    display_->flush();
}

void AndroidWidgetView::setVideoSize(PictureSize size) {
    if (host_) {
        host_->video()->setVideoSize(QSize(static_cast<int>(size.width), static_cast<int>(size.height)));
    }
}

void AndroidWidgetView::setRadiusFraction(double fraction) {
    if (host_) {
        host_->setFrameRadiusFraction(fraction);
    }
}

void AndroidWidgetView::setReconnecting(bool reconnecting) {
    if (host_) {
        host_->setReconnecting(reconnecting);
    }
}

void AndroidWidgetView::setSend(std::function<void(AgentWire::Bytes)> send) {
    if (host_) {
        host_->input()->input().send = std::move(send);
    }
}

void AndroidWidgetView::releaseTouches() {
    if (host_) {
        host_->input()->input().releaseTouches();
    }
}

bool AndroidWidgetView::touching() const {
    return host_ && host_->input()->input().touching();
}

void AndroidWidgetView::setAgentGate(std::shared_ptr<AgentInputGate> gate) {
    if (host_) {
        host_->input()->input().agentGate = std::move(gate);
    }
}

void AndroidWidgetView::focusInput() {
    if (host_ && host_->window() != host_ && host_->window()->isVisible()) {
        host_->input()->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace obrisk
