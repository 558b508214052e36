#pragma once

// The host widget of a streamed phone's picture on Qt: the video view with the input layer over
// it, both filling the host, so pointer positions map onto the picture. It is a framed screen and a
// touch input for the shell's mounts; the Android and the iPhone views build on it.
//
//   auto* host = new AndroidSurfaceWidget(feedback);        // or with the device kind's input view
//   host->video()->watch(backend->frameFeed());             // the pictures it shows
//
// Main thread only.

#include "App/Kit/FramedScreen.h"
#include "App/Kit/ReconnectDimming.h"
#include "App/Kit/WidgetSurface.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace obrisk {

class AndroidInputView;
class AndroidInputWidget;
class AndroidVideoView;

class AndroidSurfaceWidget final : public QWidget, public FramedScreen, public TouchInput {
public:
    // The picture's opacity while its stream reconnects.
    static constexpr double reconnectingOpacity = ReconnectDimming::reconnectingOpacity;

    // `input` lets another device kind replace the input layer's view; a plain one otherwise.
    explicit AndroidSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback, QWidget* parent = nullptr,
                                  std::unique_ptr<AndroidInputView> input = nullptr);

    AndroidVideoView* video() const { return video_; }
    AndroidInputWidget* input() const { return input_; }
    // Dims the picture while its stream reconnects (animated), and brings it back.
    void setReconnecting(bool reconnecting);
    double pictureOpacity() const;
    ReconnectDimming& dimming() { return *dimming_; }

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
    AndroidVideoView* video_;
    AndroidInputWidget* input_;
    ReconnectDimming* dimming_;
    std::optional<double> radiusFraction_;
};

} // namespace obrisk
