#include "App/Simulator/Views/SimulatorWidgetView.h"

#include "App/Kit/FocusWhenShown.h"
#include "App/Simulator/Views/SimInputWidget.h"
#include "App/Simulator/Views/SimScreenView.h"

#include <QResizeEvent>

namespace obrisk {

SimulatorSurfaceWidget::SimulatorSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback,
                                               QWidget* parent)
    : QWidget(parent), feedback_(std::move(feedback)), screen_(new SimScreenView(this)) { }

void SimulatorSurfaceWidget::attachInput(SimInputView& input) {
    QPointer<SimScreenView> screen = screen_;
    // The picture rectangle the screen draws into is the one touches map from.
    input_ = new SimInputWidget(
        input, [screen] { return screen ? screen->currentLayout().shown : SimRect{}; }, this);
    input_->setGeometry(rect());
    input_->raise();
    input_->show();
}

void SimulatorSurfaceWidget::detachInput() {
    delete input_;
    input_ = nullptr;
}

void SimulatorSurfaceWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    screen_->setGeometry(rect());
    if (input_) {
        input_->setGeometry(rect());
    }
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
    if (size.width <= 0 || size.height <= 0) {
        return std::nullopt;
    }
    return size;
}

QWidget* SimulatorSurfaceWidget::screenWidget() {
    return screen_;
}

SimulatorWidgetView::SimulatorWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : feedback_(feedback), host_(new SimulatorSurfaceWidget(std::move(feedback))), screen_(host_->screen()) {
}

SimulatorWidgetView::~SimulatorWidgetView() {
    delete host_.data();
}

std::optional<PictureSize> SimulatorWidgetView::videoSize() const {
    if (!host_) {
        return std::nullopt;
    }
    auto size = host_->videoSize();
    return size ? std::optional<PictureSize>(PictureSize{size->width, size->height}) : std::nullopt;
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
