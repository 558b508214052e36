#include "App/Kit/StreamSurfaceWidget.h"

#include "App/Kit/StreamInputWidget.h"
#include "App/Kit/StreamVideoView.h"

namespace obrisk {

StreamSurfaceWidget::StreamSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback, QWidget* parent,
                                         std::unique_ptr<InputView> input)
    : StreamScreenHost(std::move(feedback), parent), video_(new StreamVideoView(this)) {
    showStream(video_, std::move(input));
}

void StreamSurfaceWidget::setFrameSkin(const DeviceFrameSkin& skin) {
    video_->bezel().setSkin(skin);
    video_->update();
}

void StreamSurfaceWidget::setFrameRadiusFraction(std::optional<double> fraction) {
    radiusFraction_ = fraction;
    video_->setRadiusFraction(fraction.value_or(StreamVideoView::defaultRadiusFraction));
}

std::optional<double> StreamSurfaceWidget::frameRadiusFraction() const {
    return radiusFraction_;
}

} // namespace obrisk
