#pragma once

// One booted simulator's screen: finds its display port, registers for its screen callbacks, keeps
// the current shared surface, counts frames, publishes every frame (and every new surface) on the
// frame feed whoever shows, records or reads the screen subscribes to, and hands out copies of the
// current frame for the window's screenshots.
//
//   SimFramebuffer framebuffer(device, {.feed = feed, .onSize = ...});   // throws BackendFailure
//   bool alive = framebuffer.recheck();          // once a second; false after five checks without a surface
//   auto image = framebuffer.image();            // a copy for a screenshot, nothing on any failure
//   framebuffer.stop();
//
// Frames are shown by handing the shared surface on; only recording, screenshots and text
// recognition copy pixels. Every field lives on the frames queue; the surface and the frame count
// are read at once, without waiting for the queue.

#include "Devices/Contract/FrameFeed.h"
#include "Platform/Simulator/SimPlatform.h"
#include "Runtime/Clock.h"
#include "Runtime/SerialQueue.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// A copy of a frame: 32-bit pixels, blue first, the alpha byte ignored.
struct SimFrameImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
};

class SimFramebuffer {
public:
    static constexpr const char* displayPortID = "com.apple.framebuffer.display";

    struct Options {
        // Where every frame and every newly adopted surface is published, on the frames queue; a feed
        // of the framebuffer's own when none.
        std::shared_ptr<FrameFeed> feed;
        // Also told each published surface (a view fed directly); called on the frames queue.
        std::function<void(const std::shared_ptr<SimSurface>&)> showSurface;
        // Told the pixel size of each newly adopted surface; called on the frames queue.
        std::function<void(std::size_t width, std::size_t height)> onSize;
        // Counts one frame for the simulator's metrics lane.
        std::function<void()> countFrame;
        Clock* clock = nullptr;
    };

    struct FrameCount {
        std::int64_t count = 0;
        Clock::TimePoint last;
    };

    // Registers the screen callbacks and adopts the first surface before returning.
    SimFramebuffer(std::shared_ptr<SimDevice> device, Options options);
    ~SimFramebuffer();
    SimFramebuffer(const SimFramebuffer&) = delete;
    SimFramebuffer& operator=(const SimFramebuffer&) = delete;

    // Unregisters the callbacks and waits for callbacks in flight; a later stop returns at once.
    void stop();
    // The once-a-second liveness check: false after five checks in a row without a surface.
    bool recheck();
    std::shared_ptr<SimSurface> currentSurface();
    FrameCount frameCount();
    // The screen's frames: the shared surface and its seed, published on the frames queue.
    const std::shared_ptr<FrameFeed>& feed() const noexcept;
    // A copy of the current frame for a screenshot; nothing on any failure.
    std::optional<SimFrameImage> image();
    // A one-off read of the current surface (a screenshot's, text recognition's) is over: the pages it
    // made resident in this process go back once no read came for 2 s, unless they are held.
    void doneReading();
    // A recording reads the whole surface on every frame: its pages stay resident (queued) until
    // releasePages, which gives them back once awaited.
    void holdPages();
    boost::asio::awaitable<void> releasePages();

    SerialQueue& queue();
    Clock& clock() const noexcept;

    // Whether a surface shows anything: 256 samples, content as soon as one has a colour byte above 8.
    static bool showsContent(SimSurface& surface);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
