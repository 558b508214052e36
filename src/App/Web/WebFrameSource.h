#pragma once

// Where a browser stream takes a device's pictures from. A source hands out the current picture
// only when it changed since the last one; "nothing now" is never an error.
//
//   std::unique_ptr<WebFrameSource> source = directory.frameSource(id);
//   while (...) { if (auto frame = source->next(stop)) { ... encode and send ... } }
//
// FeedTap takes the pictures the device's frame feed pushes (a shared surface wrapped without
// copying its pixels, or a decoded picture); for a backend without a feed, ControllerPoll asks the
// device's agent-facing controller for JPEG screenshots and BackendPoll asks the backend for a
// screenshot on the main executor, both pacing themselves by how long the device took to answer.
// A source belongs to one stream and is used from that stream's thread only.
// Moderately heavy: pulls Boost.Asio's executor.

#include "App/Web/WebPixels.h"
#include "Devices/Contract/FrameFeed.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace obrisk {

class DeviceBackend;
class DeviceController;
class MainExecutor;
class SimSurface;

struct WebJPEGFrame {
    std::string bytes;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Uncompressed pixels, or a JPEG picture with its size.
using WebFrame = std::variant<std::shared_ptr<WebPixelBuffer>, WebJPEGFrame>;

class WebFrameSource {
public:
    virtual ~WebFrameSource() = default;
    // The picture when it changed since the last one handed out; nothing when there is none now.
    // Throws the device's failure to give a picture, and Cancelled once `stop` is requested
    // while it waits for the device.
    virtual std::optional<WebFrame> next(std::stop_token stop) = 0;
};

// Subscribes at once; the newest picture pushed since the last `next` wins, older ones are skipped.
class FeedTap final : public WebFrameSource {
public:
    explicit FeedTap(const std::shared_ptr<FrameFeed>& feed);
    std::optional<WebFrame> next(std::stop_token stop) override;

private:
    struct Mailbox {
        std::mutex mutex;
        std::optional<DeviceFrame> latest;
    };
    struct Last {
        std::shared_ptr<SimSurface> surface;
        std::uint32_t seed = 0;
        std::shared_ptr<WebPixelBuffer> buffer;
    };
    std::optional<WebFrame> surfaceFrame(const SurfaceFrame& frame);

    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    FrameSubscription subscription_;
    std::optional<Last> last_;
};

// Never less than this between two screenshots of a polling source.
inline constexpr std::chrono::milliseconds webPollFloor{16};

class ControllerPoll final : public WebFrameSource {
public:
    // The controller's screenshot runs on `executor`; the controller is held weakly, so a stream
    // never keeps a finished session's controller alive.
    ControllerPoll(std::weak_ptr<DeviceController> controller, Executor executor, Clock& clock);
    std::optional<WebFrame> next(std::stop_token stop) override;

private:
    std::weak_ptr<DeviceController> controller_;
    Executor executor_;
    Clock& clock_;
    std::uint64_t lastHash_ = 0;
    Clock::TimePoint earliest_;
};

class BackendPoll final : public WebFrameSource {
public:
    // The backend is held weakly and its screenshot taken on the main executor, where backends
    // live (and where the last reference to one may be let go).
    BackendPoll(std::weak_ptr<DeviceBackend> backend, MainExecutor& main, Clock& clock);
    std::optional<WebFrame> next(std::stop_token stop) override;

private:
    std::weak_ptr<DeviceBackend> backend_;
    MainExecutor& main_;
    Clock& clock_;
    std::vector<std::uint8_t> lastPrint_;
    Clock::TimePoint earliest_;
};

} // namespace obrisk
