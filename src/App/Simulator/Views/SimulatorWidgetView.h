#pragma once

// What the person sees of one simulator session on Qt: one host widget holding the screen view
// with the input layer over it, both filling the host (the kit's DeviceScreenHost), so input points
// map onto the picture. The host is a framed screen and a touch input for the shell's mounts.
//
//   services.makeView = [](std::shared_ptr<TouchFeedbackChannel> feedback) {
//       return std::make_shared<SimulatorWidgetView>(std::move(feedback));
//   };
//   QWidget* shown = view->widget();          // what a mount hosts; the view owns it
//
// Main thread only, except setSurface (any thread).

#include "App/Kit/DeviceScreenHost.h"
#include "App/Kit/DeviceWidgetView.h"
#include "Devices/Simulator/Session/SimulatorDeviceBackend.h"

#include <memory>

namespace obrisk {

class SimInputWidget;
class SimScreenView;

class SimulatorSurfaceWidget final : public DeviceScreenHost {
public:
    explicit SimulatorSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback,
                                    QWidget* parent = nullptr);

    SimScreenView* screen() const { return screen_; }
    SimInputWidget* input() const { return input_; }
    void attachInput(SimInputView& input);
    void detachInput();

    // FramedScreen
    void setShowsDeviceFrame(bool shown) override;
    void setFrameSkin(const DeviceFrameSkin& skin) override;
    void setFrameRadiusFraction(std::optional<double> fraction) override;
    std::optional<double> frameRadiusFraction() const override;
    QRectF screenRect() const override;
    std::optional<ShellSize> videoSize() const override;
    QWidget* screenWidget() override;

private:
    SimScreenView* screen_;
    SimInputWidget* input_ = nullptr;
};

class SimulatorWidgetView final : public DeviceWidgetView<SimulatorView, SimulatorSurfaceWidget> {
public:
    explicit SimulatorWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback);

    void setSurface(std::shared_ptr<SimSurface> surface) override;
    void setPanelSize(double width, double height) override;
    ControlOrientation orientation() const override;
    void attachInput(SimInputView& input) override;
    void detachInput() override;
    void takeFocus() override;
    void setOrientation(ControlOrientation orientation) override;

private:
    // Fed from the frames queue's thread: kept apart from the host's guarded pointer, and alive as
    // long as this view (the host is only deleted with the view, or by a toolkit parent at quit).
    SimScreenView* screen_;
};

} // namespace obrisk
