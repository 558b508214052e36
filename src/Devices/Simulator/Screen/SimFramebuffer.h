#pragma once

// One booted simulator's screen: finds its display port, registers for its screen callbacks, keeps
// the current shared surface on the screen layer, counts frames, feeds an installed recorder and
// hands out copies of the current frame for screenshots and text recognition.
//
//   SimFramebuffer framebuffer(device, {.showSurface = ..., .onSize = ...});   // throws BackendFailure
//   bool alive = framebuffer.recheck();          // once a second; false after five checks without a surface
//   auto image = framebuffer.image();            // a copy for a screenshot, nothing on any failure
//   auto [frameID, picture] = framebuffer.ocrSnapshot();   // a consistent copy, retried while torn
//   framebuffer.stop();
//
// Frames are shown by handing the shared surface to the layer; only recording, screenshots and
// text recognition copy pixels. Every field lives on the frames queue; the surface and the frame
// count are read at once, without waiting for the queue.

#include "Devices/Stream/RecorderIntake.h"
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
        // Puts a surface on the screen layer (without animation); called on the frames queue.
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

    struct Snapshot {
        std::string frameID;
        SimFrameImage image;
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
    // Feeds `recorder` from the next frame on (queued).
    void setRecorder(std::shared_ptr<RecorderIntake> recorder);
    // Lets go of the recorder: once awaited, no frame is appended to it any more.
    boost::asio::awaitable<void> dropRecorder();
    // A copy of the current frame for a screenshot; nothing on any failure.
    std::optional<SimFrameImage> image();
    // A one-off read of the current surface (a screenshot's) is over: the pages it made resident in
    // this process go back, unless a recorder reads them on every frame.
    void doneReading();
    // "<surface id>:<seed>:<frames>"; throws ControlError when no surface is shown.
    std::string ocrFrameID();
    // A copy whose seed did not change while it was taken; throws ControlError.
    Snapshot ocrSnapshot();

    SerialQueue& queue();

    // Whether a surface shows anything: 256 samples, content as soon as one has a colour byte above 8.
    static bool showsContent(SimSurface& surface);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace obrisk
