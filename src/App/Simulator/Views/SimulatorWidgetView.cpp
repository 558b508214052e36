#include "App/Simulator/Views/SimulatorWidgetView.h"

#include "App/Kit/FocusWhenShown.h"
#include "App/Simulator/Views/SimInputWidget.h"
#include "App/Simulator/Views/SimScreenView.h"

namespace obrisk {

SimulatorSurfaceWidget::SimulatorSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback,
                                               QWidget* parent)
    : DeviceScreenHost(std::move(feedback), parent), screen_(new SimScreenView(this)) {
    fill(screen_);
}

void SimulatorSurfaceWidget::attachInput(SimInputView& input) {
    QPointer<SimScreenView> screen = screen_;
    // The picture rectangle the screen draws into is the one touches map from.
    input_ = new SimInputWidget(
        input, [screen] { return screen ? screen->currentLayout().shown : SimRect{}; }, this);
    fill(input_);
    input_->setGeometry(rect());
    input_->raise();
    input_->show();
}

void SimulatorSurfaceWidget::detachInput() {
    delete input_;
    input_ = nullptr;
}

void SimulatorSurfaceWidget::setShowsDeviceFrame(bool shown) {
    screen_->setShowsDeviceFrame(shown);
}

void SimulatorSurfaceWidget::setFrameSkin(const DeviceFrameSkin& skin) {
    screen_->bezel().setSkin(skin);
    screen_->update();
}

void SimulatorSurfaceWidget::setFrameRadiusFraction(std::optional<double> fraction) {
    screen_->setFrameRadiusFraction(fraction);
}

std::optional<double> SimulatorSurfaceWidget::frameRadiusFraction() const {
    return screen_->frameRadiusFraction();
}

QRectF SimulatorSurfaceWidget::screenRect() const {
    SimRect shown = screen_->currentLayout().shown;
    return {shown.x, shown.y, shown.width, shown.height};
}

std::optional<ShellSize> SimulatorSurfaceWidget::videoSize() const {
    SimSize size = screen_->videoSize();
    return shownSize(size.width, size.height);
}

QWidget* SimulatorSurfaceWidget::screenWidget() {
    return screen_;
}

SimulatorWidgetView::SimulatorWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : DeviceWidgetView(std::move(feedback)) {
    host_ = new SimulatorSurfaceWidget(feedback_);
    screen_ = host_->screen();
}

void SimulatorWidgetView::setSurface(std::shared_ptr<SimSurface> surface) {
    screen_->setSurface(std::move(surface));
}

void SimulatorWidgetView::setPanelSize(double width, double height) {
    if (host_) {
        screen_->setPanelSize({width, height});
    }
}

ControlOrientation SimulatorWidgetView::orientation() const {
    return host_ ? screen_->orientation() : ControlOrientation::portrait;
}

void SimulatorWidgetView::attachInput(SimInputView& input) {
    if (host_) {
        host_->attachInput(input);
    }
}

void SimulatorWidgetView::detachInput() {
    if (host_) {
        host_->detachInput();
    }
}

void SimulatorWidgetView::takeFocus() {
    if (host_ && host_->input()) {
        focusWhenShown(host_, host_->input());
    }
}

void SimulatorWidgetView::setOrientation(ControlOrientation orientation) {
    if (host_) {
        screen_->setOrientation(orientation);
    }
}

} // namespace obrisk
