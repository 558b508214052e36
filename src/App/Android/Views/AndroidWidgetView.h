#pragma once

// What the person sees of one Android phone's stream on Qt: one host widget holding the video view
// with the input layer over it, both filling the host, so pointer positions map onto the picture.
// The host is a framed screen and a touch input for the shell's mounts; the view is the stream
// view the phone's backend drives.
//
//   auto view = std::make_shared<AndroidWidgetView>(feedback);   // backend options: .view = view
//   QWidget* shown = view->widget();                             // what a mount hosts; the view owns it
//
// Main thread only, except display() (the video reader's thread feeds it).

#include "App/Kit/FramedScreen.h"
#include "App/Kit/WidgetSurface.h"
#include "Devices/Android/Stream/AndroidBackendParts.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QGraphicsOpacityEffect;

namespace obrisk {

class AndroidInputView;
class AndroidInputWidget;
class AndroidVideoView;

class AndroidSurfaceWidget final : public QWidget, public FramedScreen, public TouchInput {
public:
    // The picture's opacity while its stream reconnects.
    static constexpr double reconnectingOpacity = 0.45;

    // `input` lets another device kind replace the input layer's view; a plain one otherwise.
    explicit AndroidSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback, QWidget* parent = nullptr,
                                  std::unique_ptr<AndroidInputView> input = nullptr);

    AndroidVideoView* video() const { return video_; }
    AndroidInputWidget* input() const { return input_; }
    void setReconnecting(bool reconnecting);
    double pictureOpacity() const;

    // FramedScreen
    void setShowsDeviceFrame(bool shown) override;
    void setFrameSkin(const DeviceFrameSkin& skin) override;
    void setFrameRadiusFraction(std::optional<double> fraction) override;
    std::optional<double> frameRadiusFraction() const override;
    QRectF screenRect() const override;
    std::optional<ShellSize> videoSize() const override;
    QWidget* screenWidget() override;
    // TouchInput
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<TouchFeedbackChannel> feedback_;
    AndroidVideoView* video_;
    AndroidInputWidget* input_;
    QGraphicsOpacityEffect* dimming_;
    std::optional<double> radiusFraction_;
};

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
    std::shared_ptr<AgentVideoDisplay> display() override { return display_; }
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
    // Kept apart from the host: the reader's thread may still hand it pictures after the host is
    // gone, which it then drops.
    std::shared_ptr<AgentVideoDisplay> display_;
};

} // namespace obrisk
