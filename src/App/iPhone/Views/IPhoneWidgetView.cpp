#include "App/iPhone/Views/IPhoneWidgetView.h"

#include "App/Kit/AndroidInputWidget.h"
#include "App/Kit/AndroidSurfaceWidget.h"
#include "App/Kit/AndroidVideoView.h"
#include "Devices/Android/Link/AgentInputGate.h"
#include "Devices/iPhone/Stream/IPhoneInputView.h"

#include <QTimer>

namespace obrisk {

namespace {

// The bridge's input view, its scroll drags lifted by the toolkit's timer.
std::unique_ptr<AndroidInputView> bridgeInput(QPointer<AndroidSurfaceWidget>* host) {
    auto input = std::make_unique<IPhoneInputView>();
    input->scheduleLift = [host](std::chrono::milliseconds delay, std::function<void()> lift) {
        if (*host) {
            QTimer::singleShot(delay, host->data(), std::move(lift));
        }
    };
    return input;
}

} // namespace

IPhoneWidgetView::IPhoneWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : feedback_(feedback),
      host_(new AndroidSurfaceWidget(std::move(feedback), nullptr, bridgeInput(&host_))) { }

IPhoneWidgetView::~IPhoneWidgetView() {
    delete host_.data();
}

QWidget* IPhoneWidgetView::widget() const {
    return host_;
}

std::optional<PictureSize> IPhoneWidgetView::videoSize() const {
    if (!host_) {
        return std::nullopt;
    }
    auto size = host_->videoSize();
    return size ? std::optional<PictureSize>(PictureSize{size->width, size->height}) : std::nullopt;
}

void IPhoneWidgetView::attach(std::shared_ptr<FrameFeed> feed, std::function<void(AgentWire::Bytes)> send,
                              std::shared_ptr<AgentInputGate> gate) {
    if (!host_ || !feed) {
        return;
    }
    host_->input()->input().send = std::move(send);
    host_->input()->input().agentGate = std::move(gate);
    // The bridge tells no size of its own: the pictures bring it.
    host_->video()->watch(std::move(feed), {.sizeFromPictures = true});
}

void IPhoneWidgetView::setReconnecting(bool reconnecting) {
    if (!host_) {
        return;
    }
    host_->input()->input().releaseTouches();
    host_->setReconnecting(reconnecting);
}

} // namespace obrisk
