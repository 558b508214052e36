#pragma once

// What the person sees of one simulator session on Qt: one host widget holding the screen view
// with the input layer over it, both filling the host, so input points map onto the picture. The
// host is a framed screen and a touch input for the shell's mounts.
//
//   services.makeView = [](std::shared_ptr<TouchFeedbackChannel> feedback) {
//       return std::make_shared<SimulatorWidgetView>(std::move(feedback));
//   };
//   QWidget* shown = view->widget();          // what a mount hosts; the view owns it
//
// Main thread only, except setSurface (any thread).

#include "App/Kit/FramedScreen.h"
#include "App/Kit/WidgetSurface.h"
#include "Devices/Simulator/Session/SimulatorDeviceBackend.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace obrisk {

class SimInputWidget;
class SimScreenView;

class SimulatorSurfaceWidget final : public QWidget, public FramedScreen, public TouchInput {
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
    // TouchInput
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<TouchFeedbackChannel> feedback_;
    SimScreenView* screen_;
    SimInputWidget* input_ = nullptr;
};

class SimulatorWidgetView final : public SimulatorView, public WidgetSurface {
public:
    explicit SimulatorWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback);
    // Deletes the host unless the toolkit already has.
    ~SimulatorWidgetView() override;

    QWidget* widget() const override { return host_; }
    SimulatorSurfaceWidget* host() const { return host_; }

    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }
    std::optional<PictureSize> videoSize() const override;
    void setSurface(std::shared_ptr<SimSurface> surface) override;
    void setPanelSize(double width, double height) override;
    ControlOrientation orientation() const override;
    void attachInput(SimInputView& input) override;
    void detachInput() override;
    void takeFocus() override;
    void setOrientation(ControlOrientation orientation) override;

private:
    std::shared_ptr<TouchFeedbackChannel> feedback_;
    QPointer<SimulatorSurfaceWidget> host_;
    // Fed from the frames queue's thread: kept apart from the host's guarded pointer, and alive as
    // long as this view (the host is only deleted here, or by a toolkit parent at quit).
    SimScreenView* screen_;
};

} // namespace obrisk
