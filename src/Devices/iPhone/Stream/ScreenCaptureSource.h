#pragma once

// The host's capture facility for wired phones that share their screen as a capture device: the
// allowance that makes such devices appear, the list of those present, the person's consent, and
// one capture session per device that delivers the screen as opaque BGRA pictures. The screen
// capture stream is built on it; a machine without the facility gets none, and the testbed plays it.
//
//   source->allowScreenCaptureDevices();
//   for (const CaptureDevice& device : source->devices()) { ... }
//   auto session = source->open(device);        // throws the host's own error when it cannot
//   if (auto port = first video port of session->ports()) session->connect(*port);
//   session->run(onFrame, onEnded);             // whether it runs
//   session->stop();                            // no handler runs once it returns
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Platform/Image/RasterImage.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace obrisk {

// A connected external capture device that offers muxed media (a phone's screen with its sound).
struct CaptureDevice {
    std::string id;
    std::string name; // the name the person sees, as the device reports it
    bool operator==(const CaptureDevice&) const = default;
};

enum class CaptureMedia : std::uint8_t { video, audio, muxed };

class ScreenCaptureSession {
public:
    // A picture as the device sent it, opaque BGRA at the device's own size.
    using FrameHandler = std::function<void(std::shared_ptr<const RasterImage> picture)>;
    // A runtime error, an interruption or a disconnection: once for each.
    using EndedHandler = std::function<void()>;

    virtual ~ScreenCaptureSession() = default;
    // The media of the device input's ports, in order.
    virtual std::vector<CaptureMedia> ports() const = 0;
    // Connects that port to the session's picture output (BGRA, late pictures dropped rather than
    // queued); false when the session refuses the connection.
    virtual bool connect(std::size_t port) = 0;
    // Starts the session; pictures arrive on the session's own thread, end reports on any thread.
    // Whether the session runs.
    virtual bool run(FrameHandler onFrame, EndedHandler onEnded) = 0;
    // Stops the session; once it returns no handler is called again. Harmless when repeated.
    virtual void stop() = 0;
};

class ScreenCaptureSource {
public:
    virtual ~ScreenCaptureSource() = default;
    // Asks the person whether the app may use capture devices; the answer.
    virtual boost::asio::awaitable<bool> requestAccess() = 0;
    // Lets wired devices offer their screens as capture devices; a refusal goes unreported.
    virtual void allowScreenCaptureDevices() = 0;
    // The connected external devices that offer muxed media, in the host's order. Quick; main thread.
    virtual std::vector<CaptureDevice> devices() = 0;
    // A session with the device as its input; throws the host's own error when the input cannot be
    // made.
    virtual std::unique_ptr<ScreenCaptureSession> open(const CaptureDevice& device) = 0;
};

} // namespace obrisk
