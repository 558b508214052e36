#pragma once

// Takes the frames a simulator's frame feed pushes and hands every new one, copied into a pooled
// 32-bit BGRA buffer and stamped with the host clock, to a sink. The simulator and its surface are
// never written: the tap only reads the surface of each pushed frame, on the pushing thread.
//
//   SurfaceTap tap(backend->frameFeed(),
//                  [pipeline](auto frame, auto at) { pipeline->encode(frame, at); });
//   tap.start();          // the current frame at once, then each one pushed
//   tap.stop();           // afterwards the sink is never called again
//
// A frame is new when the surface is another object or its seed moved: a still screen costs no
// copies. Surfaces that are not 32-bit BGRA or RGBA, or cannot be locked, are skipped silently.

#include "Devices/Contract/FrameFeed.h"
#include "Platform/Media/EncodedSample.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace obrisk {

class SurfaceTap {
public:
    static constexpr std::uint32_t rgba = 0x52474241; // 'RGBA'

    using Sink = std::function<void(std::shared_ptr<const PixelFrame> frame, std::chrono::microseconds at)>;

    SurfaceTap(std::shared_ptr<FrameFeed> feed, Sink sink, Clock& clock = Clock::live());
    ~SurfaceTap();
    SurfaceTap(const SurfaceTap&) = delete;
    SurfaceTap& operator=(const SurfaceTap&) = delete;

    void start();
    void stop();

    // The host clock's reading in the unit frames are stamped with.
    static std::chrono::microseconds hostTime(const Clock& clock);

private:
    // One pushed frame; runs on the feed's thread, one at a time.
    void take(const SurfaceFrame& frame);
    std::shared_ptr<PixelFrame> copy(SimSurface& surface);

    std::shared_ptr<FrameFeed> feed_;
    Sink sink_;
    Clock& clock_;
    FrameSubscription subscription_;
    std::weak_ptr<SimSurface> last_;
    std::uint32_t lastSeed_ = 0;
    bool seen_ = false;
    std::vector<std::shared_ptr<PixelFrame>> pool_;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
};

} // namespace obrisk
