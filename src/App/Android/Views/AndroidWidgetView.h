#pragma once

// What the person sees of one Android phone's stream on Qt: the kit's streamed-phone host widget
// (the video view with the input layer over it); the view is the stream view the phone's backend
// drives.
//
//   auto view = std::make_shared<AndroidWidgetView>(feedback);   // backend options: .view = view
//   QWidget* shown = view->widget();                             // what a mount hosts; the view owns it
//
// Main thread only; the feed it watches hands the video view pictures on the reader's thread.

#include "App/Kit/AndroidSurfaceWidget.h"
#include "App/Kit/WidgetSurface.h"
#include "Devices/Android/Stream/AndroidBackendParts.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace obrisk {

class AndroidWidgetView final : public AndroidStreamView, public WidgetSurface {
public:
    explicit AndroidWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback);
    // Deletes the host unless the toolkit already has.
    ~AndroidWidgetView() override;

    QWidget* widget() const override { return host_; }
    AndroidSurfaceWidget* host() const { return host_; }

    // DeviceSurface
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }
    std::optional<PictureSize> videoSize() const override;
    // AndroidStreamView
    void watch(std::shared_ptr<FrameFeed> feed) override;
    void flushPicture() override;
    void setVideoSize(PictureSize size) override;
    void setRadiusFraction(double fraction) override;
    void setReconnecting(bool reconnecting) override;
    void setSend(std::function<void(AgentWire::Bytes)> send) override;
    void releaseTouches() override;
    bool touching() const override;
    void setAgentGate(std::shared_ptr<AgentInputGate> gate) override;
    void focusInput() override;

private:
    std::shared_ptr<TouchFeedbackChannel> feedback_;
    QPointer<AndroidSurfaceWidget> host_;
};

} // namespace obrisk
