#pragma once

// One iOS simulator bound to the app while its session lasts: the screen feed, the person's input,
// the input-route watch, the agents' controller, the shutdown watch and the bounded teardown.
//
//   auto backend = SimulatorBackend::make(udid, isWatch, {.runtime = &runtime, .main = main, .run = runTool,
//                                                         .xcrun = tools.xcrun(), .screen = screenView});
//   backend->onEnd = [](const std::string& reason) { ... };     // "The simulator shut down."
//   co_await backend->start();      // device lookup, boot wait, framebuffer, input, controller
//   backend->press(SimulatorButton::home);
//   SimFrameImage picture = co_await backend->screenshot();
//   co_await backend->stop();       // BackendFailure cleanupUnconfirmed: the services are kept
//
// Every operation runs on the main executor (`Options::main`); slow work leaves it (the set-up and
// the screenshot on threads of their own, the service stop through SimulatorCleanup) and callbacks
// from other threads hop back to it, holding the backend weakly. The app model's backend contract
// wraps this class (it adds the toolkit's views and its own button and image types).
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Devices/Contract/FrameFeed.h"
#include "Devices/Contract/PacketFeed.h"
#include "Devices/Simulator/Input/SimHID.h"
#include "Devices/Simulator/Input/SimInputRoute.h"
#include "Devices/Simulator/Input/SimInputView.h"
#include "Devices/Simulator/Link/SimRuntime.h"
#include "Devices/Simulator/Link/SimulatorCleanup.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Stream/SurfacePackets.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"
#include "Runtime/Worker.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace obrisk {

class DeviceController;

// The Qt-free face of the screen view the backend feeds.
class SimulatorScreenSurface {
public:
    virtual ~SimulatorScreenSurface() = default;
    // The surface of each new frame (the same one while the screen keeps it); any thread.
    virtual void setSurface(std::shared_ptr<SimSurface> surface) = 0;
    // Main executor.
    virtual void setPanelSize(double width, double height) = 0;
    virtual ControlOrientation orientation() const = 0;
};

// What the backend needs of the agents' controller it makes once the screen and input are live.
class SimulatorLive {
public:
    virtual ~SimulatorLive() = default;
    // Drains and stops the controller's work; the text of what could not be confirmed, or nothing.
    virtual boost::asio::awaitable<std::optional<std::string>> finish() = 0;
    // An orientation re-read that also prepares accessibility, started at once.
    virtual void refreshOrientationSoon() { }
    // A quick re-read of the orientation (accessibility is not prepared for it), unless one started
    // less than `every` ago; the caller does not wait for it.
    virtual void refreshOrientation(Clock::Duration every) { (void)every; }
    // How many pixels of the screen make one point.
    virtual std::optional<double> screenScale() const { return std::nullopt; }
    // The agent-facing operations of the session.
    virtual std::shared_ptr<DeviceController> controller() const { return nullptr; }
    // The interface orientation the simulator last reported, when it has reported one.
    virtual std::optional<ControlOrientation> orientation() const { return std::nullopt; }
};

struct SimulatorLiveParts {
    std::string udid;
    std::shared_ptr<SimDevice> device;
    std::shared_ptr<SimHID> hid;
    std::shared_ptr<SimFramebuffer> framebuffer;
    bool isWatch = false;
    std::shared_ptr<SimInputRoute> route;
    // Where the controller's background work runs (the backend's main executor).
    Executor executor{};
};

enum class SimulatorButton { home, lock, volumeUp, volumeDown, sideButton, crownUp, crownDown, back };

class SimulatorBackend : public std::enable_shared_from_this<SimulatorBackend> {
public:
    static constexpr const char* shutDownText = "The simulator shut down.";
    static constexpr Clock::Duration bootWait = std::chrono::seconds(180);
    static constexpr Clock::Duration stopLimit = std::chrono::seconds(5);

    struct Options {
        const SimRuntime* runtime = nullptr;
        Executor main;
        // Runs simctl to its end (the boot wait, the route's flag reads, the shake).
        SimToolRun run;
        // The same runner with a stop token that ends the tool: lets a start be given up while it
        // waits for the boot. Without it the boot wait runs to its end.
        std::function<boost::asio::awaitable<std::string>(std::filesystem::path, std::vector<std::string>,
                                                          Clock::Duration, std::stop_token)>
            runStoppable;
        std::filesystem::path xcrun = "/usr/bin/xcrun";
        Clock* clock = nullptr;
        std::shared_ptr<SimulatorScreenSurface> screen;
        std::function<std::shared_ptr<SimulatorLive>(const SimulatorLiveParts&)> makeLive;
        // Milliseconds from start() to a live session (the attach metric).
        std::function<void(double)> onAttached;
        // A teardown that could not be confirmed, for the connection log.
        std::function<void(const std::string& udid, const std::string& problem)> onCleanupUnconfirmed;
        // Frames counted for the simulator lane's metrics.
        std::function<void()> countFrame;
        // Use the legacy input route; by default whether OBRISK_SIM_INPUT is exactly "indigo".
        std::optional<bool> preferIndigo;
        // Where the input records its touches for the show-touches overlay; a log of its own when none.
        std::shared_ptr<TouchFeedback> feedback;
    };

    static std::shared_ptr<SimulatorBackend> make(std::string udid, bool isWatch, Options options);
    ~SimulatorBackend();
    SimulatorBackend(const SimulatorBackend&) = delete;
    SimulatorBackend& operator=(const SimulatorBackend&) = delete;

    std::function<void(const std::string& reason)> onEnd;
    std::function<void(const std::string& text)> onNotice;
    std::function<void(bool takenOver)> onInputTakenOver;

    boost::asio::awaitable<void> start();
    // Gives up a start under way: it fails with Cancelled at its next step (the boot wait's tool is
    // ended). Any thread.
    void cancelStart() { startStop_.request_stop(); }
    boost::asio::awaitable<void> stop();
    void focus();
    void press(SimulatorButton button);
    void shake();
    // The current frame turned upright; BackendFailure unavailable without a device or a frame.
    boost::asio::awaitable<SimFrameImage> screenshot();
    // A fresh read of the takeover flag, on the legacy route only.
    void checkInputRoute();

    const std::string& udid() const noexcept { return udid_; }
    bool isWatch() const noexcept { return isWatch_; }
    SimInputView& input() noexcept { return input_; }
    const std::shared_ptr<SimInputRoute>& route() const noexcept { return route_; }
    const std::shared_ptr<SimFramebuffer>& framebuffer() const noexcept { return framebuffer_; }
    const std::shared_ptr<SimHID>& hid() const noexcept { return hid_; }
    const std::shared_ptr<SimulatorLive>& live() const noexcept { return live_; }
    // The screen's frames: the shared surface and its seed, published on the frames queue.
    const std::shared_ptr<FrameFeed>& frameFeed() const noexcept { return feed_; }
    // Each new frame as pixels while a recording takes them.
    const std::shared_ptr<PacketFeed>& packetFeed() const noexcept { return packets_; }

private:
    SimulatorBackend(std::string udid, bool isWatch, Options options);
    void wire();
    void touchDown();
    void startWatch(std::shared_ptr<SimDevice> device);
    void postMain(std::function<void(SimulatorBackend&)> work);

    std::string udid_;
    bool isWatch_;
    Options options_;
    Clock& clock_;
    std::shared_ptr<SimInputRoute> route_;
    SimInputView input_;
    std::shared_ptr<SimFramebuffer> framebuffer_;
    std::shared_ptr<SimHID> hid_;
    std::shared_ptr<SimulatorLive> live_;
    std::shared_ptr<FrameFeed> feed_ = std::make_shared<FrameFeed>(FrameCapability::sharedSurface);
    std::shared_ptr<PacketFeed> packets_ = std::make_shared<PacketFeed>();
    // Offers the feed's frames to packets_.
    SurfacePackets surfacePackets_{feed_, packets_, clock_};
    // The screen view's subscription to feed_.
    FrameSubscription screenWatch_;
    SimulatorCleanup::Services serviceCleanup_;
    // The shutdown watch: a worker of its own, ended and joined by stop() and by the destructor.
    Worker watcher_;
    std::optional<Clock::TimePoint> lastTouchCheck_;
    std::stop_source startStop_;
};

} // namespace obrisk
