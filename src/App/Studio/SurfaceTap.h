#pragma once

// Watches the layer a simulator screen is drawn from and hands every new frame, copied into a
// pooled 32-bit BGRA buffer and stamped with the host clock, to a sink. The simulator and the
// layer are never touched: the tap only reads whatever surface the layer holds.
//
//   SurfaceTap tap([view] { return view->currentSurface(); },
//                  [pipeline](auto frame, auto at) { pipeline->encode(frame, at); });
//   tap.start();          // checks every 2 ms on a worker of its own
//   tap.stop();           // afterwards the sink is never called again
//
// A frame is new when the surface is another object or its seed moved: a still screen costs no
// copies. Surfaces that are not 32-bit BGRA or RGBA, or cannot be locked, are skipped silently.

#include "Platform/Media/EncodedSample.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Clock.h"
#include "Runtime/Worker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace obrisk {

class SurfaceTap {
public:
    static constexpr std::uint32_t rgba = 0x52474241; // 'RGBA'
    static constexpr std::chrono::milliseconds interval{2};

    using Contents = std::function<std::shared_ptr<SimSurface>()>;
    using Sink = std::function<void(std::shared_ptr<const PixelFrame> frame, std::chrono::microseconds at)>;

    SurfaceTap(Contents layer, Sink sink, Clock& clock = Clock::live());
    ~SurfaceTap();
    SurfaceTap(const SurfaceTap&) = delete;
    SurfaceTap& operator=(const SurfaceTap&) = delete;

    void start();
    void stop();

    // One look at the layer, as each tick does; for tests, on a tap that is not started.
    void check();

    // The host clock's reading in the unit frames are stamped with.
    static std::chrono::microseconds hostTime(const Clock& clock);

private:
    std::shared_ptr<PixelFrame> copy(SimSurface& surface);

    Contents layer_;
    Sink sink_;
    Clock& clock_;
    Worker worker_;
    std::weak_ptr<SimSurface> last_;
    std::uint32_t lastSeed_ = 0;
    bool seen_ = false;
    std::vector<std::shared_ptr<PixelFrame>> pool_;
    int poolWidth_ = 0;
    int poolHeight_ = 0;
};

} // namespace obrisk
