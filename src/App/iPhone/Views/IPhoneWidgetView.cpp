#include "App/iPhone/Views/IPhoneWidgetView.h"

#include "App/Android/Views/AndroidInputWidget.h"
#include "App/Android/Views/AndroidVideoView.h"
#include "App/Android/Views/AndroidWidgetView.h"
#include "Devices/Android/Link/AgentInputGate.h"
#include "Devices/Android/Stream/AgentFrameDecoder.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/iPhone/Stream/IPhoneInputView.h"

#include <QMetaObject>
#include <QTimer>

#include <atomic>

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
    : feedback_(feedback), host_(new AndroidSurfaceWidget(std::move(feedback), nullptr, bridgeInput(&host_))),
      display_(host_->video()->display()) { }

IPhoneWidgetView::~IPhoneWidgetView() {
    // No picture is handed to the host once this returns.
    watching_.reset();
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
    AndroidSurfaceWidget* host = host_;
    // The size last handed to the main thread, so a stream of same-sized pictures posts nothing.
    auto shownSize = std::make_shared<std::atomic<std::uint64_t>>(0);
    watching_ = feed->subscribe([display = display_, host, shownSize](const DeviceFrame& frame) {
        auto* held = std::get_if<std::shared_ptr<const DecodedFrame>>(&frame.picture);
        auto picture = held ? std::dynamic_pointer_cast<const DecodedPicture>(*held) : nullptr;
        if (!picture) {
            return;
        }
        const QSize size(picture->width(), picture->height());
        const std::uint64_t packed =
            (std::uint64_t(std::uint32_t(size.width())) << 32) | std::uint32_t(size.height());
        if (shownSize->exchange(packed) != packed) {
            // The host lives until this subscription has ended; a queued call to a host deleted
            // since is dropped by the toolkit.
            QMetaObject::invokeMethod(
                host, [host, size] { host->video()->setVideoSize(size); }, Qt::QueuedConnection);
        }
        display->show(picture);
    });
}

} // namespace obrisk
