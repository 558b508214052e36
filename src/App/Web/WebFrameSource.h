#pragma once

// Where a browser stream takes a device's pictures from: the device's frame feed. A source hands out
// the current picture only when it changed since the last one; "nothing now" is never an error.
//
//   std::unique_ptr<WebFrameSource> source = directory.frameSource(id);
//   while (...) { if (auto frame = source->next(stop)) { ... encode and send ... } }
//
// FeedTap takes the pictures the device's frame feed pushes (a shared surface wrapped without
// copying its pixels, or a decoded picture). A surface is new when its seed changed; a decoded
// picture when its pixels differ from the last one handed out, since a device's stream repeats its
// last picture on a timer. A source belongs to one stream and is used from that stream's thread only.

#include "App/Web/WebPixels.h"
#include "Devices/Contract/FrameFeed.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace obrisk {

class SimSurface;

// Uncompressed pixels of one picture.
using WebFrame = std::shared_ptr<WebPixelBuffer>;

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
    // What the last decoded picture handed out showed.
    struct Picture {
        std::uint64_t digest = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<WebFrame> surfaceFrame(const SurfaceFrame& frame);
    std::optional<WebFrame> decodedFrame(const DecodedFrame& decoded);
    bool sameAsLast(std::uint64_t digest, int width, int height) const;

    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    FrameSubscription subscription_;
    std::optional<Last> last_;
    std::optional<Picture> lastPicture_;
};

} // namespace obrisk
