#pragma once

// The host widget of a device's picture, as every device kind's view on Qt has one: the screen view
// with the person's input layer over it, both filling the host, so that pointer positions map onto
// the picture. It is a framed screen and a touch input for the shell's mounts; each kind's host
// says where its picture lies and how large it is.
//
//   class SimulatorSurfaceWidget final : public DeviceScreenHost { ... };
//   fill(screen_);                          // in the kind's constructor: sized with the host
//
// Main thread only.

#include "App/Kit/FramedScreen.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace obrisk {

class DeviceScreenHost : public QWidget, public FramedScreen, public TouchInput {
public:
    // TouchInput
    std::shared_ptr<TouchFeedbackChannel> touchFeedback() const override { return feedback_; }

protected:
    DeviceScreenHost(std::shared_ptr<TouchFeedbackChannel> feedback, QWidget* parent);

    // Makes `view`, a child of this host, take the host's whole rectangle at every resize until it
    // is deleted. The views are laid out in the order they were given.
    void fill(QWidget* view);
    // A picture's size in pixels, or none while either side is not positive.
    static std::optional<ShellSize> shownSize(double width, double height);

    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<TouchFeedbackChannel> feedback_;
    std::vector<QPointer<QWidget>> filling_;
};

} // namespace obrisk
