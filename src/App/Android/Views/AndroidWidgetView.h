#pragma once

// What the person sees of one Android phone's stream on Qt: the kit's streamed-phone host widget
// (the video view with the input layer over it); the view is the stream view the phone's backend
// drives.
//
//   auto view = std::make_shared<AndroidWidgetView>(feedback);   // backend options: .view = view
//   QWidget* shown = view->widget();                             // what a mount hosts; the view owns it
//
// Main thread only; the feed it watches hands the video view pictures on the reader's thread.

#include "App/Kit/DeviceWidgetView.h"
#include "App/Kit/StreamSurfaceWidget.h"
#include "Devices/Android/Stream/AndroidBackendParts.h"

#include <memory>

namespace obrisk {

class AndroidWidgetView final : public DeviceWidgetView<AndroidStreamView, StreamSurfaceWidget> {
public:
    explicit AndroidWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback);

    // AndroidStreamView
    void watch(std::shared_ptr<FrameFeed> feed) override;
    void flushPicture() override;
    void setVideoSize(PictureSize size) override;
    void setRadiusFraction(double fraction) override;
    void setReconnecting(bool reconnecting) override;
    void setSend(std::function<void(AgentWire::Bytes)> send) override;
    void releaseTouches() override;
    bool touching() const override;
    void setAgentGate(std::shared_ptr<InputGate> gate) override;
    void focusInput() override;
};

} // namespace obrisk
