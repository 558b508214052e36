#pragma once

// What the person sees of a bridged iPhone on Qt: the kit's streamed-phone host widget (the picture
// in its device frame with the input layer over it) watching the backend's decoded pictures, which
// the decoder has already cut to the phone's visible screen. The host goes with the view (unless the
// toolkit deleted it first), and its video view ends the feed's deliveries then.
//
//   installIPhoneBackends(services, {.view = [&] { return std::make_shared<IPhoneWidgetView>(feedback); }});
//   QWidget* shown = view->widget();     // what a mount hosts; the view owns it
//
// Main thread only; the feed's sink runs on the backend's video thread and only hands the picture on.

#include "App/Kit/DeviceWidgetView.h"
#include "App/Kit/StreamSurfaceWidget.h"
#include "App/iPhone/IPhoneBackendMakers.h"

#include <memory>

namespace obrisk {

class IPhoneWidgetView final : public DeviceWidgetView<IPhoneStreamView, StreamSurfaceWidget> {
public:
    explicit IPhoneWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback);

    // IPhoneStreamView
    void attach(std::shared_ptr<FrameFeed> feed, std::function<void(AgentWire::Bytes)> send,
                std::shared_ptr<InputGate> gate) override;
    void setReconnecting(bool reconnecting) override;
};

} // namespace obrisk
