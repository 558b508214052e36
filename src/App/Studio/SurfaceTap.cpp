#include "App/Studio/SurfaceTap.h"

#include "Devices/Contract/PacketFeed.h"

#include <algorithm>
#include <cstring>

namespace obrisk {

SurfaceTap::SurfaceTap(std::shared_ptr<FrameFeed> feed, Sink sink, Clock& clock)
    : feed_(std::move(feed)), sink_(std::move(sink)), clock_(clock) { }

SurfaceTap::~SurfaceTap() {
    stop();
}

std::chrono::microseconds SurfaceTap::hostTime(const Clock& clock) {
    return PacketFeed::hostTime(clock);
}

void SurfaceTap::start() {
    if (subscription_ || !feed_) {
        return;
    }
    // The feed hands over the frame shown now at once, so a screen that never changes still gives
    // its frame.
    subscription_ = feed_->subscribe([this](const DeviceFrame& frame) {
        if (const SurfaceFrame* shared = frame.surface()) {
            take(*shared);
        }
    });
}

void SurfaceTap::stop() {
    subscription_.reset();
}

void SurfaceTap::take(const SurfaceFrame& frame) {
    const std::shared_ptr<SimSurface>& surface = frame.surface;
    if (!surface) {
        return;
    }
    bool sameObject =
        seen_ && !last_.expired() && !last_.owner_before(surface) && !surface.owner_before(last_);
    if (sameObject && frame.seed == lastSeed_) {
        return;
    }
    last_ = surface;
    lastSeed_ = frame.seed;
    seen_ = true;
    if (!sink_) {
        return;
    }
    auto copied = copy(*surface);
    if (!copied) {
        return;
    }
    sink_(std::move(copied), hostTime(clock_));
}

std::shared_ptr<PixelFrame> SurfaceTap::copy(SimSurface& surface) {
    std::uint32_t format = surface.pixelFormat();
    if (format != SimSurface::bgra && format != rgba) {
        return nullptr;
    }
    int width = static_cast<int>(surface.width());
    int height = static_cast<int>(surface.height());
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    if (width != poolWidth_ || height != poolHeight_) {
        pool_.clear();
        poolWidth_ = width;
        poolHeight_ = height;
    }
    // A buffer nobody else holds any more is free again.
    std::shared_ptr<PixelFrame> frame;
    for (auto& buffer : pool_) {
        if (buffer.use_count() == 1) {
            frame = buffer;
            break;
        }
    }
    if (!frame) {
        frame = std::make_shared<PixelFrame>();
        frame->width = width;
        frame->height = height;
        frame->bytesPerRow = static_cast<std::size_t>(width) * 4;
        frame->pixels.resize(frame->bytesPerRow * static_cast<std::size_t>(height));
        pool_.push_back(frame);
    }
    if (!surface.lockReadOnly()) {
        return nullptr;
    }
    const std::uint8_t* base = surface.baseAddress();
    if (!base) {
        surface.unlockReadOnly();
        return nullptr;
    }
    std::size_t sourceRow = surface.bytesPerRow();
    std::size_t rowBytes = std::min(sourceRow, frame->bytesPerRow);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = base + sourceRow * static_cast<std::size_t>(y);
        std::uint8_t* to = frame->pixels.data() + frame->bytesPerRow * static_cast<std::size_t>(y);
        if (format == SimSurface::bgra) {
            std::memcpy(to, from, rowBytes);
        } else {
            for (std::size_t x = 0; x + 3 < rowBytes; x += 4) {
                to[x] = from[x + 2];
                to[x + 1] = from[x + 1];
                to[x + 2] = from[x];
                to[x + 3] = from[x + 3];
            }
        }
    }
    surface.unlockReadOnly();
    return frame;
}

} // namespace obrisk
