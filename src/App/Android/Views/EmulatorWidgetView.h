#pragma once

// What the person sees of one mirrored emulator on Qt: the emulator's screen view with the streamed
// input layer over it (the kit's StreamScreenHost). The host is a framed screen without a corner
// setting of its own (the emulator's backend sets the measured corners); the view is the mirror view
// the emulator's backend drives.
//
//   auto view = std::make_shared<EmulatorWidgetView>(feedback);   // services.makeView returns it
//   QWidget* shown = view->widget();                              // what a mount hosts; the view owns it
//
// Main thread only, except the screen layer (the stream's reader thread presents into it).

#include "App/Kit/DeviceWidgetView.h"
#include "App/Kit/StreamScreenHost.h"
#include "Devices/Android/Emulator/EmulatorBackend.h"

#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

class EmulatorScreenView;

class EmulatorSurfaceWidget final : public StreamScreenHost {
public:
    EmulatorSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback, std::shared_ptr<ScreenLayer> layer,
                          std::shared_ptr<EmulatorViewInput> senders, QWidget* parent = nullptr);

    EmulatorScreenView* screen() const { return screen_; }
    // Runs after each change of this widget's size, and when it is shown (a window brings its own
    // pixel density).
    void setOnResize(std::function<void()> onResize) { onResize_ = std::move(onResize); }
    // The frame edge worth streaming for this widget as shown.
    int wantedEdge(std::pair<int, int> panel) const;

    // FramedScreen
    void setFrameSkin(const DeviceFrameSkin& skin) override;
    bool takesFrameRadius() const override { return false; }
    void setFrameRadiusFraction(std::optional<double>) override { }
    std::optional<double> frameRadiusFraction() const override { return std::nullopt; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void resized();

    EmulatorScreenView* screen_;
    std::function<void()> onResize_;
};

class EmulatorWidgetView final : public DeviceWidgetView<EmulatorMirrorView, EmulatorSurfaceWidget> {
public:
    explicit EmulatorWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback);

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
    // Kept apart from the host: the frames and the backend may still use them after it is gone.
    std::shared_ptr<ScreenLayer> layer_;
    std::shared_ptr<EmulatorViewInput> senders_;
};

} // namespace obrisk
