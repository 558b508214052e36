#pragma once

// The host widget of a streamed phone's decoded picture on Qt: the video view with the input layer
// over it (StreamScreenHost), the screen's corners as the shell's frame setting or the phone says.
// The Android and the iPhone views build on it.
//
//   auto* host = new StreamSurfaceWidget(feedback);        // or with the device kind's input view
//   host->video()->watch(backend->frameFeed());             // the pictures it shows
//
// Main thread only.

#include "App/Kit/StreamScreenHost.h"

#include <memory>
#include <optional>

namespace obrisk {

class InputView;
class StreamVideoView;

class StreamSurfaceWidget final : public StreamScreenHost {
public:
    // `input` lets another device kind replace the input layer's view; a plain one otherwise.
    explicit StreamSurfaceWidget(std::shared_ptr<TouchFeedbackChannel> feedback, QWidget* parent = nullptr,
                                 std::unique_ptr<InputView> input = nullptr);

    StreamVideoView* video() const { return video_; }

    // FramedScreen
    void setFrameSkin(const DeviceFrameSkin& skin) override;
    void setFrameRadiusFraction(std::optional<double> fraction) override;
    std::optional<double> frameRadiusFraction() const override;

private:
    StreamVideoView* video_;
    std::optional<double> radiusFraction_;
};

} // namespace obrisk
