#include "App/Kit/StreamScreenHost.h"

#include "App/Kit/FramedPictureView.h"
#include "App/Kit/StreamInputWidget.h"

namespace obrisk {

void StreamScreenHost::showStream(FramedPictureView* screen, std::unique_ptr<InputView> input) {
    screen_ = screen;
    input_ = new StreamInputWidget(this, std::move(input));
    dimming_ = new ReconnectDimming(screen_, this);
    fill(screen_);
    fill(input_);
    if (touchFeedback()) {
        input_->input().fallbackTouchFeedback = touchFeedback();
    }
    // The rectangle the picture is drawn into is the one pointer positions map from; both views
    // fill this host, so their coordinates agree.
    QPointer<FramedPictureView> shown = screen_;
    input_->input().screenRect = [shown]() -> std::optional<ShellRect> {
        if (!shown) {
            return std::nullopt;
        }
        QRectF rect = shown->screenRect();
        return ShellRect{rect.x(), rect.y(), rect.width(), rect.height()};
    };
    input_->raise();
}

void StreamScreenHost::setReconnecting(bool reconnecting) {
    dimming_->setReconnecting(reconnecting);
}

double StreamScreenHost::pictureOpacity() const {
    return dimming_->opacity();
}

void StreamScreenHost::setShowsDeviceFrame(bool shown) {
    screen_->setShowsDeviceFrame(shown);
}

QRectF StreamScreenHost::screenRect() const {
    return screen_->screenRect();
}

std::optional<ShellSize> StreamScreenHost::videoSize() const {
    QSize size = screen_->videoSize();
    return shownSize(size.width(), size.height());
}

QWidget* StreamScreenHost::screenWidget() {
    return screen_;
}

} // namespace obrisk
