#include "App/Android/Views/EmulatorWidgetView.h"

#include "App/Android/Views/EmulatorScreenView.h"
#include "App/Kit/AndroidInputWidget.h"
#include "App/Kit/FocusWhenShown.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Android/Emulator/EmulatorInputView.h"
#include "Devices/Contract/TouchFeedbackChannel.h"

#include <QResizeEvent>
#include <QWindow>

#include <algorithm>

namespace obrisk {

EmulatorSurfaceWidget::EmulatorSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback,
                                             std::shared_ptr<ScreenLayer> layer,
                                             std::shared_ptr<EmulatorViewInput> senders, QWidget* parent)
    : QWidget(parent), feedback_(std::move(feedback)),
      screen_(new EmulatorScreenView(std::move(layer), this)),
      input_(new AndroidInputWidget(this, std::make_unique<EmulatorInputView>(std::move(senders)))),
      dimming_(new ReconnectDimming(screen_, this)) {
    if (feedback_) {
        input_->input().fallbackTouchFeedback = feedback_;
    }
    // Both views fill this widget, so the rectangle the frames are drawn into is the one pointer
    // positions map from.
    QPointer<EmulatorScreenView> screen = screen_;
    input_->input().screenRect = [screen]() -> std::optional<ShellRect> {
        if (!screen) {
            return std::nullopt;
        }
        QRectF shown = screen->screenRect();
        return ShellRect{shown.x(), shown.y(), shown.width(), shown.height()};
    };
    input_->raise();
}

EmulatorInputView& EmulatorSurfaceWidget::input() const {
    return static_cast<EmulatorInputView&>(input_->input());
}

void EmulatorSurfaceWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    screen_->setGeometry(rect());
    input_->setGeometry(rect());
    resized();
}

void EmulatorSurfaceWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    resized();
}

void EmulatorSurfaceWidget::resized() {
    if (onResize_) {
        auto onResize = onResize_; // the callback may replace itself
        onResize();
    }
}

int EmulatorSurfaceWidget::wantedEdge(std::pair<int, int> panel) const {
    // Outside any window there are no backing pixels to match: the panel's own size.
    QWindow* window = this->window()->windowHandle();
    if (!window) {
        return std::max(panel.first, panel.second);
    }
    return EmulatorStreamEdge::wanted(panel, window->devicePixelRatio(), width(), height());
}

void EmulatorSurfaceWidget::setReconnecting(bool reconnecting) {
    dimming_->setReconnecting(reconnecting);
}

double EmulatorSurfaceWidget::pictureOpacity() const {
    return dimming_->opacity();
}

void EmulatorSurfaceWidget::setShowsDeviceFrame(bool shown) {
    screen_->setShowsDeviceFrame(shown);
}

void EmulatorSurfaceWidget::setFrameSkin(const DeviceFrameSkin& skin) {
    screen_->setFrameSkin(skin);
}

QRectF EmulatorSurfaceWidget::screenRect() const {
    return screen_->screenRect();
}

std::optional<ShellSize> EmulatorSurfaceWidget::videoSize() const {
    QSize size = screen_->videoSize();
    if (size.isEmpty()) {
        return std::nullopt;
    }
    return ShellSize{static_cast<double>(size.width()), static_cast<double>(size.height())};
}

QWidget* EmulatorSurfaceWidget::screenWidget() {
    return screen_;
}

EmulatorWidgetView::EmulatorWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : feedback_(std::move(feedback)), layer_(std::make_shared<ScreenLayer>()),
      senders_(std::make_shared<EmulatorViewInput>()),
      host_(new EmulatorSurfaceWidget(feedback_, layer_, senders_)) { }

EmulatorWidgetView::~EmulatorWidgetView() {
    delete host_.data();
}

std::optional<PictureSize> EmulatorWidgetView::videoSize() const {
    if (!host_) {
        return std::nullopt;
    }
    auto size = host_->videoSize();
    return size ? std::optional<PictureSize>(PictureSize{size->width, size->height}) : std::nullopt;
}

void EmulatorWidgetView::setVideoSize(PictureSize size) {
    if (host_) {
        host_->screen()->setVideoSize(QSize(static_cast<int>(size.width), static_cast<int>(size.height)));
    }
}

void EmulatorWidgetView::setRadiusFraction(double fraction) {
    if (host_) {
        host_->screen()->setRadiusFraction(fraction);
    }
}

void EmulatorWidgetView::setReconnecting(bool reconnecting) {
    if (host_) {
        host_->setReconnecting(reconnecting);
    }
}

void EmulatorWidgetView::releaseTouches() {
    if (host_) {
        host_->input().releaseTouches();
    }
}

bool EmulatorWidgetView::touching() const {
    return host_ && host_->input().touching();
}

void EmulatorWidgetView::focusInput() {
    if (host_) {
        focusWhenShown(host_, host_->inputLayer());
    }
}

int EmulatorWidgetView::wantedEdge(std::pair<int, int> panel) const {
    if (!host_) {
        return std::max(panel.first, panel.second);
    }
    return host_->wantedEdge(panel);
}

void EmulatorWidgetView::setOnResize(std::function<void()> onResize) {
    if (host_) {
        host_->setOnResize(std::move(onResize));
    }
}

} // namespace obrisk
