#include "Devices/Stream/SurfacePackets.h"

#include "Devices/Contract/PacketFeed.h"
#include "Platform/Simulator/SimPlatform.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace obrisk {

namespace surfacepackets_detail {

// Copies the surface into `into` (of the surface's size, 4 bytes a pixel), red-first surfaces turned
// blue first; false when the surface cannot be read.
bool copySurface(SimSurface& surface, PixelFrame& into) {
    const std::uint32_t format = surface.pixelFormat();
    if (!surface.lockReadOnly()) {
        return false;
    }
    const std::uint8_t* base = surface.baseAddress();
    if (!base) {
        surface.unlockReadOnly();
        return false;
    }
    const std::size_t sourceRow = surface.bytesPerRow();
    const std::size_t rowBytes = std::min(sourceRow, into.bytesPerRow);
    for (int y = 0; y < into.height; ++y) {
        const std::uint8_t* from = base + sourceRow * static_cast<std::size_t>(y);
        std::uint8_t* to = into.pixels.data() + into.bytesPerRow * static_cast<std::size_t>(y);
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
    return true;
}

// Whether a surface's pixels are 32-bit BGRA or RGBA, of a size.
bool readable(const SimSurface& surface) {
    const std::uint32_t format = surface.pixelFormat();
    return (format == SimSurface::bgra || format == SurfacePackets::rgba) && surface.width() > 0 &&
           surface.height() > 0;
}

std::shared_ptr<PixelFrame> blankFrame(int width, int height) {
    auto frame = std::make_shared<PixelFrame>();
    frame->width = width;
    frame->height = height;
    frame->bytesPerRow = static_cast<std::size_t>(width) * 4;
    frame->pixels.resize(frame->bytesPerRow * static_cast<std::size_t>(height));
    return frame;
}

} // namespace surfacepackets_detail

struct SurfacePackets::State {
    std::shared_ptr<PacketFeed> packets;
    Clock& clock;
    std::weak_ptr<SimSurface> last;
    std::uint32_t lastSeed = 0;
    bool seen = false;
    // The buffers handed out, kept for the next frames while someone takes them; let go of when the
    // last subscription ends. Its lock is never held while the packet feed's is taken.
    std::mutex poolLock;
    std::vector<std::shared_ptr<PixelFrame>> pool;
    int poolWidth = 0;
    int poolHeight = 0;

    State(std::shared_ptr<PacketFeed> packets, Clock& clock) : packets(std::move(packets)), clock(clock) { }

    // A buffer nobody else holds any more is free again. Under the pool's lock.
    std::shared_ptr<PixelFrame> buffer(int width, int height) {
        if (width != poolWidth || height != poolHeight) {
            pool.clear();
            poolWidth = width;
            poolHeight = height;
        }
        for (auto& held : pool) {
            if (held.use_count() == 1) {
                return held;
            }
        }
        pool.push_back(surfacepackets_detail::blankFrame(width, height));
        return pool.back();
    }

    // One pushed frame; runs on the feed's thread, one at a time. The frame is remembered even while
    // nobody takes samples, so a recording that starts on a still screen (and begins with the picture
    // shown) is not offered that picture again.
    void take(const SurfaceFrame& frame) {
        const std::shared_ptr<SimSurface>& surface = frame.surface;
        if (!surface) {
            return;
        }
        bool sameObject =
            seen && !last.expired() && !last.owner_before(surface) && !surface.owner_before(last);
        if (sameObject && frame.seed == lastSeed) {
            return;
        }
        last = surface;
        lastSeed = frame.seed;
        seen = true;
        if (!packets->picturesWanted() || !surfacepackets_detail::readable(*surface)) {
            return;
        }
        std::shared_ptr<PixelFrame> copied;
        {
            std::lock_guard lock(poolLock);
            copied = buffer(static_cast<int>(surface->width()), static_cast<int>(surface->height()));
            if (!surfacepackets_detail::copySurface(*surface, *copied)) {
                return;
            }
        }
        EncodedSample sample;
        sample.picture = std::move(copied);
        sample.presentationTime = PacketFeed::hostTime(clock);
        packets->publish(sample, false);
    }
};

SurfacePackets::SurfacePackets(const std::shared_ptr<FrameFeed>& frames, std::shared_ptr<PacketFeed> packets,
                               Clock& clock)
    : state_(std::make_shared<State>(std::move(packets), clock)) {
    state_->packets->setOnUnwanted([weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->poolLock);
            state->pool.clear();
        }
    });
    if (frames) {
        watching_ = frames->subscribe([state = state_](const DeviceFrame& frame) {
            if (const SurfaceFrame* shared = frame.surface()) {
                state->take(*shared);
            } else if (const DecodedFrame* decoded = frame.decoded()) {
                // A feed never hands the same decoded picture twice: each is new.
                state->packets->offer(*decoded, state->clock);
            }
        });
    }
}

std::shared_ptr<PixelFrame> SurfacePackets::pixels(const DeviceFrame& frame) {
    if (const DecodedFrame* decoded = frame.decoded()) {
        return PacketFeed::pixels(*decoded);
    }
    const SurfaceFrame* shared = frame.surface();
    if (!shared || !shared->surface || !surfacepackets_detail::readable(*shared->surface)) {
        return nullptr;
    }
    auto copied = surfacepackets_detail::blankFrame(static_cast<int>(shared->surface->width()),
                                                    static_cast<int>(shared->surface->height()));
    return surfacepackets_detail::copySurface(*shared->surface, *copied) ? copied : nullptr;
}

} // namespace obrisk
