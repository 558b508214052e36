/*
 * Builds an emulator's screen with the input layer over it and passes the backend's calls on to
 * that widget. The view creates the screen layer and the senders itself and shares them with the
 * widget, so they do not depend on its lifetime. Each resize or show of the widget runs one stored
 * callback, and `wantedEdge` answers from the widget's size and pixel density at the time of the
 * call.
 */
#include "App/Android/Views/EmulatorWidgetView.h"

#include "App/Android/Views/EmulatorScreenView.h"
#include "App/Kit/FocusWhenShown.h"
#include "App/Kit/StreamInputWidget.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Android/Emulator/EmulatorInputView.h"

#include <QWindow>

#include <algorithm>

namespace obrisk {

EmulatorSurfaceWidget::EmulatorSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback,
                                             std::shared_ptr<ScreenLayer> layer,
                                             std::shared_ptr<EmulatorViewInput> senders, QWidget* parent)
    : StreamScreenHost(std::move(feedback), parent), screen_(new EmulatorScreenView(std::move(layer), this)) {
    // `screen_` already exists here and has this widget as its parent, so Qt deletes it along with
    // the widget.
    showStream(screen_, std::make_unique<EmulatorInputView>(std::move(senders)));
}

void EmulatorSurfaceWidget::resizeEvent(QResizeEvent* event) {
    StreamScreenHost::resizeEvent(event);
    resized();
}

void EmulatorSurfaceWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    resized();
}

// Calls a copy because a callback that calls `setOnResize` would otherwise destroy the function
// object it is still running in.
void EmulatorSurfaceWidget::resized() {
    if (onResize_) {
        auto onResize = onResize_; // the callback may replace itself
        onResize();
    }
}

int EmulatorSurfaceWidget::wantedEdge(std::pair<int, int> panel) const {
    // Outside any window there are no backing pixels to match: the panel's own size.
    QWindow* window = this->window()->windowHandle();
    // The handle is null until the top-level widget has a native window. A panel of 1080 by 2400
    // then gives 2400.
    if (!window) {
        return std::max(panel.first, panel.second);
    }
    // `width()` and `height()` are in Qt's device-independent units, so the density goes along
    // with them.
    return EmulatorStreamEdge::wanted(panel, window->devicePixelRatio(), width(), height());
}

void EmulatorSurfaceWidget::setFrameSkin(const DeviceFrameSkin& skin) {
    screen_->setFrameSkin(skin);
}

EmulatorWidgetView::EmulatorWidgetView(std::shared_ptr<TouchFeedbackChannel> feedback)
    : DeviceWidgetView(std::move(feedback)), layer_(std::make_shared<ScreenLayer>()),
      senders_(std::make_shared<EmulatorViewInput>()) {
    host_ = new EmulatorSurfaceWidget(feedback_, layer_, senders_);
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
        host_->inputLayer()->input().releaseTouches();
    }
}

bool EmulatorWidgetView::touching() const {
    return host_ && host_->inputLayer()->input().touching();
}

void EmulatorWidgetView::focusInput() {
    if (host_) {
        focusWhenShown(host_, host_->inputLayer());
    }
}

int EmulatorWidgetView::wantedEdge(std::pair<int, int> panel) const {
    if (!host_) {
        // The same answer as for a widget without a window, so callers get a usable edge even with
        // no host.
        return std::max(panel.first, panel.second);
    }
    return host_->wantedEdge(panel);
}

void EmulatorWidgetView::setOnResize(std::function<void()> onResize) {
    if (host_) {
        // The callback is kept in the host alone: one set while there is no host is dropped.
        host_->setOnResize(std::move(onResize));
    }
}

} // namespace obrisk
