/*
 * Passes the phone backend's calls on to the video view and the input layer inside one host
 * widget. The constructor makes that widget, and each later call checks `host_` first: without a
 * host, setters do nothing. Picture calls end at `video()`, while the sender, the touches and the
 * gate belong to the input layer's `input()`.
 */
#include "App/Android/Views/AndroidWidgetView.h"

#include "App/Kit/FocusWhenShown.h"
#include "App/Kit/StreamInputWidget.h"
#include "App/Kit/StreamVideoView.h"
#include "Devices/Stream/InputGate.h"

namespace obrisk {

AndroidWidgetView::AndroidWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : DeviceWidgetView(std::move(feedback)) {
    // The parameter was moved into the base above and may be empty by now, so the base's
    // `feedback_` is handed on.
    host_ = new StreamSurfaceWidget(feedback_);
}

void AndroidWidgetView::watch(std::shared_ptr<FrameFeed> feed) {
    if (host_) {
        // A new stream's hello brings its size; what the old one showed is dropped then.
        host_->video()->watch(std::move(feed), {.forgetsOnClear = true});
    }
}

void AndroidWidgetView::flushPicture() {
    if (host_) {
        host_->video()->flush();
    }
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
        // Assigns over the sender set before, so only the latest one is in place.
        host_->inputLayer()->input().send = std::move(send);
    }
}

void AndroidWidgetView::releaseTouches() {
    if (host_) {
        host_->inputLayer()->input().releaseTouches();
    }
}

bool AndroidWidgetView::touching() const {
    // Without a host the answer is false.
    return host_ && host_->inputLayer()->input().touching();
}

void AndroidWidgetView::setAgentGate(std::shared_ptr<InputGate> gate) {
    if (host_) {
        host_->inputLayer()->input().agentGate = std::move(gate);
    }
}

void AndroidWidgetView::focusInput() {
    if (host_) {
        focusWhenShown(host_, host_->inputLayer());
    }
}

} // namespace obrisk
