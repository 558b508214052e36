#pragma once

// One capture session on a wired device that shares its screen: pictures handed on as they come,
// the newest kept for screenshots, and the end of the picture (cable pulled, sharing stopped, the
// session failing) reported. It never sends anything to the device: the link is picture-only.
//
//   ScreenCaptureStream stream;
//   stream.setHandlers(onSample, onEnd);     // before start
//   stream.start(source, device);            // blocks until the session runs; BackendFailure or the host's
//   error auto newest = stream.snapshot();         // the newest picture, or none stream.stop(); // no
//   handler runs once it returns
//
// Session changes, picture deliveries and snapshots run one at a time on the stream's own serial
// queue; start, stop and snapshot block their caller (never the main executor: offload them) and
// must not be called from a handler. A picture that comes while the previous one is still being
// handed on replaces it instead of waiting behind it. End reports run on the thread that noticed
// the end; the receiver moves them where it needs them.

#include "Devices/iPhone/Stream/IPhoneScreen.h"
#include "Devices/iPhone/Stream/ScreenCaptureSource.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace obrisk {

class ScreenCaptureStream {
public:
    // Every picture, on the stream's queue, with its size in pixels.
    using SampleHandler =
        std::function<void(const std::shared_ptr<const RasterImage>& picture, PixelSize size)>;
    // The picture ended; the text for the person. Once for each end the session reports.
    using EndHandler = std::function<void(const std::string& message)>;

    static constexpr std::string_view noPictureText = "The device offered no screen picture.";
    static constexpr std::string_view notOpenedText = "The device's screen picture couldn't be opened.";
    static constexpr std::string_view notStartedText = "The device's screen picture couldn't start.";
    static constexpr std::string_view endedText =
        "The cable was unplugged or the device stopped sharing its screen.";

    ScreenCaptureStream();
    // Stops the session.
    ~ScreenCaptureStream();
    ScreenCaptureStream(const ScreenCaptureStream&) = delete;
    ScreenCaptureStream& operator=(const ScreenCaptureStream&) = delete;

    void setHandlers(SampleHandler onSample, EndHandler onEnd);
    // Opens the device, connects its first video port and runs the session. The host's own error
    // when the device cannot be opened; BackendFailure::unavailable with one of the texts above
    // otherwise. A session that would not run stays in place until stop.
    void start(ScreenCaptureSource& source, const CaptureDevice& device);
    // Ends the session and forgets the newest picture and both handlers. Never fails; harmless when
    // repeated or before start.
    void stop();
    // The newest picture at its captured size; none before the first or after stop.
    std::shared_ptr<const RasterImage> snapshot() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
