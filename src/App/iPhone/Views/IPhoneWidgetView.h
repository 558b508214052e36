#pragma once

// What the person sees of a bridged iPhone on Qt: the kit's streamed-phone host widget (the picture
// in its device frame with the input layer over it) watching the backend's decoded pictures, which
// the decoder has already cut to the phone's visible screen.
//
//   installIPhoneBackends(services, {.view = [&] { return std::make_shared<IPhoneWidgetView>(feedback); }});
//   QWidget* shown = view->widget();     // what a mount hosts; the view owns it
//
// Main thread only; the feed's sink runs on the backend's video thread and only hands the picture on.

#include "App/Kit/WidgetSurface.h"
#include "App/iPhone/IPhoneBackendMakers.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace obrisk {

class AndroidSurfaceWidget;

class IPhoneWidgetView final : public IPhoneStreamView, public WidgetSurface {
public:
    explicit IPhoneWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback);
    // Deletes the host unless the toolkit already has; its video view ends the feed's deliveries.
    ~IPhoneWidgetView() override;

    QWidget* widget() const override;
    AndroidSurfaceWidget* host() const { return host_; }

    // DeviceSurface
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }
    std::optional<PictureSize> videoSize() const override;
    // IPhoneStreamView
    void attach(std::shared_ptr<FrameFeed> feed, std::function<void(AgentWire::Bytes)> send,
                std::shared_ptr<AgentInputGate> gate) override;
    void setReconnecting(bool reconnecting) override;

private:
    std::shared_ptr<TouchFeedbackChannel> feedback_;
    QPointer<AndroidSurfaceWidget> host_;
};

} // namespace obrisk
