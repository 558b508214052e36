#pragma once

// Records a Studio clip of the shown device: its picture into "raw.mov" in a new capture folder,
// the person's touches on the mirrored screen into a touch track, and on stop the capture project
// saved beside the movie.
//
//   co_await recorder.start(request, CaptureProject::root(paths));   // nothing while recording
//   CaptureProject clip = co_await recorder.stop();                   // throws with the message
//
// The picture comes from the backend's packet feed while the device view shows it (pictures encoded,
// compressed samples written as they are, starting with the picture its frame feed holds now and
// the samples kept since the last key frame), else from the device controller's own recording (a
// backend without a packet feed), else recording is refused. A failed start or stop leaves
// no capture folder behind. Main thread only; frames flow on the feed's, encoders' and writer's threads.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Studio/CaptureProject.h"
#include "App/Studio/LocatedScreen.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "Runtime/Clock.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class DeviceController;

class StudioRecorder {
public:
    struct Request {
        std::string name;
        ControlDeviceKind kind = ControlDeviceKind::simulator;
        // Turns the recorded picture size into the screen's metrics.
        std::function<boost::asio::awaitable<studio::ScreenMetrics>(double width, double height)> metrics;
        std::optional<LocatedScreen> screen;
        // The backend's frames and its samples for a recording.
        std::shared_ptr<FrameFeed> frames;
        std::shared_ptr<PacketFeed> packets;
        std::shared_ptr<DeviceController> controller;
    };

    explicit StudioRecorder(Clock& clock = Clock::live());
    ~StudioRecorder();
    StudioRecorder(const StudioRecorder&) = delete;
    StudioRecorder& operator=(const StudioRecorder&) = delete;

    boost::asio::awaitable<void> start(Request request, std::filesystem::path root);
    boost::asio::awaitable<CaptureProject> stop();

    // The clock recordings are timed and stamped on.
    Clock& clock() const noexcept { return clock_; }

    Observable<bool> isRecording{false};
    Observable<std::optional<std::chrono::system_clock::time_point>> startedAt;

private:
    struct Active;
    void startTouches(Active& active);

    Clock& clock_;
    std::shared_ptr<Active> active_;
};

} // namespace obrisk
