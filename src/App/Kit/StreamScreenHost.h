#pragma once

// The host of a streamed picture (decoded video, or an emulator's frames): its framed picture view
// with the streamed input layer over it, the picture dimmed while its stream reconnects. The kind's
// host makes the picture view and hands it over with the input view its device needs.
//
//   video_ = new StreamVideoView(this);
//   showStream(video_, std::move(input));   // none: a plain input view
//
// Main thread only.

#include "App/Kit/DeviceScreenHost.h"
#include "App/Kit/ReconnectDimming.h"

#include <memory>
#include <optional>

namespace obrisk {

class InputView;
class FramedPictureView;
class StreamInputWidget;

class StreamScreenHost : public DeviceScreenHost {
public:
    // The picture's opacity while its stream reconnects.
    static constexpr double reconnectingOpacity = ReconnectDimming::reconnectingOpacity;

    StreamInputWidget* inputLayer() const { return input_; }
    // Dims the picture while its stream reconnects (animated), and brings it back.
    void setReconnecting(bool reconnecting);
    double pictureOpacity() const;
    ReconnectDimming& dimming() { return *dimming_; }

    // FramedScreen
    void setShowsDeviceFrame(bool shown) override;
    QRectF screenRect() const override;
    std::optional<ShellSize> videoSize() const override;
    QWidget* screenWidget() override;

protected:
    using DeviceScreenHost::DeviceScreenHost;

    // Shows `screen` (a child of this host) with the input layer over it; once, from the
    // constructor of the kind's host.
    void showStream(FramedPictureView* screen, std::unique_ptr<InputView> input);

private:
    FramedPictureView* screen_ = nullptr;
    StreamInputWidget* input_ = nullptr;
    ReconnectDimming* dimming_ = nullptr;
};

} // namespace obrisk
