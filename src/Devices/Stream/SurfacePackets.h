#pragma once

// The packet side of a device whose pictures come whole to the host rather than compressed: one
// shared surface (the simulator's screen), or pictures the host copied (the emulator's frames). Every
// new frame its frame feed pushes is copied into a 32-bit BGRA buffer (pooled, for a surface), stamped
// with the host clock and offered to the device's packet feed, while someone takes its samples; the
// pool goes when the last of them stops. The surface is never written: only read, on the pushing
// thread.
//
//   SurfacePackets offering(frames, packets, clock);      // for the life of the backend
//   auto start = SurfacePackets::pixels(*frames->current());   // the picture shown now, copied
//
// A surface's frame is new when the surface is another object or its seed moved: a still screen costs
// no copies; every decoded picture is new. Surfaces that are not 32-bit BGRA or RGBA, or cannot be
// locked, and pictures that cannot be converted, are skipped silently.

#include "Devices/Contract/FrameFeed.h"
#include "Platform/Media/EncodedSample.h"
#include "Runtime/Clock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace obrisk {

class PacketFeed;

class SurfacePackets {
public:
    static constexpr std::uint32_t rgba = 0x52474241; // 'RGBA'

    SurfacePackets(const std::shared_ptr<FrameFeed>& frames, std::shared_ptr<PacketFeed> packets,
                   Clock& clock = Clock::live());
    SurfacePackets(const SurfacePackets&) = delete;
    SurfacePackets& operator=(const SurfacePackets&) = delete;

    // A picture of the feed as pixels at its own size, in a buffer of its own: a shared surface
    // copied (blue first), a decoded picture converted; none when it cannot be read.
    static std::shared_ptr<PixelFrame> pixels(const DeviceFrame& frame);

private:
    struct State;
    std::shared_ptr<State> state_;
    // Last, so it ends first: no delivery reaches a state that went.
    FrameSubscription watching_;
};

} // namespace obrisk
