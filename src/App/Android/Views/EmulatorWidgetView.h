#pragma once

// What the person sees of one mirrored emulator on Qt: one host widget holding the screen view
// with the input layer over it, both filling the host, so pointer positions map onto the picture.
// The host is a framed screen (without a corner setting of its own: the emulator's backend sets
// the measured corners) and a touch input for the shell's mounts; the view is the mirror view the
// emulator's backend drives.
//
//   auto view = std::make_shared<EmulatorWidgetView>(feedback);   // services.makeView returns it
//   QWidget* shown = view->widget();                              // what a mount hosts; the view owns it
//
// Main thread only, except the screen layer (the stream's reader thread presents into it).

#include "App/Kit/FramedScreen.h"
#include "App/Kit/ReconnectDimming.h"
#include "App/Kit/WidgetSurface.h"
#include "Devices/Android/Emulator/EmulatorBackend.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

class AndroidInputWidget;
class EmulatorInputView;
class EmulatorScreenView;

class EmulatorSurfaceWidget final : public QWidget, public FramedScreen, public TouchInput {
public:
    // The picture's opacity while the mirror reconnects.
    static constexpr double reconnectingOpacity = ReconnectDimming::reconnectingOpacity;

    EmulatorSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback, std::shared_ptr<ScreenLayer> layer,
                          std::shared_ptr<EmulatorViewInput> senders, QWidget* parent = nullptr);

    EmulatorScreenView* screen() const { return screen_; }
    AndroidInputWidget* inputLayer() const { return input_; }
    EmulatorInputView& input() const;
    // Dims the picture while the mirror reconnects (animated), and brings it back.
    void setReconnecting(bool reconnecting);
    double pictureOpacity() const;
    // Runs after each change of this widget's size, and when it is shown (a window brings its own
    // pixel density).
    void setOnResize(std::function<void()> onResize) { onResize_ = std::move(onResize); }
    // The frame edge worth streaming for this widget as shown.
    int wantedEdge(std::pair<int, int> panel) const;

    // FramedScreen
    void setShowsDeviceFrame(bool shown) override;
    void setFrameSkin(const DeviceFrameSkin& skin) override;
    bool takesFrameRadius() const override { return false; }
    void setFrameRadiusFraction(std::optional<double>) override { }
    std::optional<double> frameRadiusFraction() const override { return std::nullopt; }
    QRectF screenRect() const override;
    std::optional<ShellSize> videoSize() const override;
    QWidget* screenWidget() override;
    // TouchInput
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void resized();

    std::shared_ptr<TouchFeedbackChannel> feedback_;
    EmulatorScreenView* screen_;
    AndroidInputWidget* input_;
    ReconnectDimming* dimming_;
    std::function<void()> onResize_;
};

class EmulatorWidgetView final : public EmulatorMirrorView, public WidgetSurface {
public:
    explicit EmulatorWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback);
    // Deletes the host unless the toolkit already has.
    ~EmulatorWidgetView() override;

    QWidget* widget() const override { return host_; }
    EmulatorSurfaceWidget* host() const { return host_; }

    // DeviceSurface
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }
    std::optional<PictureSize> videoSize() const override;
    // EmulatorMirrorView
    std::shared_ptr<ScreenLayer> screenLayer() override { return layer_; }
    EmulatorViewInput& input() override { return *senders_; }
    void setVideoSize(PictureSize size) override;
    void setRadiusFraction(double fraction) override;
    void setReconnecting(bool reconnecting) override;
    void releaseTouches() override;
    bool touching() const override;
    void focusInput() override;
    int wantedEdge(std::pair<int, int> panel) const override;
    void setOnResize(std::function<void()> onResize) override;

private:
    std::shared_ptr<TouchFeedbackChannel> feedback_;
    // Kept apart from the host: the frames and the backend may still use them after it is gone.
    std::shared_ptr<ScreenLayer> layer_;
    std::shared_ptr<EmulatorViewInput> senders_;
    QPointer<EmulatorSurfaceWidget> host_;
};

} // namespace obrisk
