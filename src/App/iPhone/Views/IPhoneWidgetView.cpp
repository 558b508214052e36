/*
 * Joins a bridged iPhone's backend to one stream widget: pictures go to its video part, and the
 * person's input leaves through its input layer.
 */
#include "App/iPhone/Views/IPhoneWidgetView.h"

#include "App/Kit/StreamInputWidget.h"
#include "App/Kit/StreamVideoView.h"
#include "Devices/Stream/InputGate.h"
#include "Devices/iPhone/Stream/IPhoneInputView.h"

#include <QTimer>

namespace obrisk {

namespace {

// The bridge's input view, its scroll drags lifted by the toolkit's timer.
std::unique_ptr<InputView> bridgeInput(QPointer<StreamSurfaceWidget>* host) {
    auto input = std::make_unique<IPhoneInputView>();
    // The widget doesn't exist yet when this is set up, so the pointer's address is kept and read
    // at each call. As the timer's context object, the widget also cancels a pending lift when it
    // is destroyed.
    input->scheduleLift = [host](std::chrono::milliseconds delay, std::function<void()> lift) {
        if (*host) {
            QTimer::singleShot(delay, host->data(), std::move(lift));
        }
    };
    return input;
}

} // namespace

IPhoneWidgetView::IPhoneWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : DeviceWidgetView(std::move(feedback)) {
    host_ = new StreamSurfaceWidget(feedback_, nullptr, bridgeInput(&host_));
}

void IPhoneWidgetView::attach(std::shared_ptr<FrameFeed> feed, std::function<void(AgentWire::Bytes)> send,
                              std::shared_ptr<InputGate> gate) {
    if (!host_ || !feed) {
        return;
    }
    // Wired before the video starts watching the feed.
    host_->inputLayer()->input().send = std::move(send);
    host_->inputLayer()->input().agentGate = std::move(gate);
    // The bridge tells no size of its own: the pictures bring it.
    host_->video()->watch(std::move(feed), {.sizeFromPictures = true});
}

void IPhoneWidgetView::setReconnecting(bool reconnecting) {
    if (!host_) {
        return;
    }
    // Touches under way are released on both changes, true and false.
    host_->inputLayer()->input().releaseTouches();
    host_->setReconnecting(reconnecting);
}

} // namespace obrisk
