#include "App/Web/WebFrameSource.h"

#include "Platform/Simulator/SimPlatform.h"

#include <utility>

namespace obrisk {

FeedTap::FeedTap(const std::shared_ptr<FrameFeed>& feed) {
    if (feed) {
        subscription_ = feed->subscribe([mailbox = mailbox_](const DeviceFrame& frame) {
            std::lock_guard lock(mailbox->mutex);
            mailbox->latest = frame;
        });
    }
}

std::optional<WebFrame> FeedTap::next(std::stop_token) {
    std::optional<DeviceFrame> frame;
    {
        std::lock_guard lock(mailbox_->mutex);
        frame = std::exchange(mailbox_->latest, std::nullopt);
    }
    if (!frame) {
        return std::nullopt;
    }
    if (const SurfaceFrame* shared = frame->surface()) {
        return surfaceFrame(*shared);
    }
    const DecodedFrame* decoded = frame->decoded();
    auto buffer = decoded ? WebPixels::buffer(decoded->image()) : nullptr;
    if (!buffer) {
        return std::nullopt;
    }
    return buffer;
}

std::optional<WebFrame> FeedTap::surfaceFrame(const SurfaceFrame& frame) {
    if (!frame.surface) {
        return std::nullopt;
    }
    if (last_ && last_->surface == frame.surface) {
        if (last_->seed == frame.seed) {
            return std::nullopt;
        }
        last_->seed = frame.seed;
        return last_->buffer;
    }
    // The buffer reads the surface itself when the picture is encoded: nothing is copied here.
    auto buffer = WebPixelBuffer::wrapping(frame.surface);
    last_ = Last{frame.surface, frame.seed, buffer};
    return buffer;
}

} // namespace obrisk
