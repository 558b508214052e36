#pragma once

// The backend of a running Android emulator mirrored through its gRPC controller service: frames
// arrive in shared memory, touches go back on an input stream (the UI helper once the stream is
// refused), keys and text through a device shell, and once live an agent-facing controller works
// over the emulator's lane. A drop while live pauses all input and runs one reconnect sequence on
// the main executor within the drop budget (5 attempts a drop, 5 drops in 2 minutes); giving up
// ends the session through onEnd.
//
//   auto backend = co_await EmulatorBackend::make("emulator-5554", "Pixel 8", services);  // none: use the
//   agent backend->onEnd = ...; backend->onPhase = ...; co_await backend->start();           // returns once
//   the first frame showed co_await backend->stop();            // BackendFailure::cleanupUnconfirmed keeps
//   the device's lease
//
// Main executor only, like every backend; the gRPC reader's callbacks only post there, and every
// callback of a replaced connection is recognised by its epoch and does nothing. Moderately heavy:
// pulls Boost.Asio's awaitable.

#include "DeviceManagement/AndroidPresence.h"
#include "Devices/Android/Emulator/EmulatorMirrorView.h"
#include "Devices/Android/Emulator/EmulatorPresence.h"
#include "Devices/Android/Link/ReconnectPolicy.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Devices/Stream/SurfacePackets.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

class ControllerWork;
class EmulatorEdgeFollower;
class EmulatorFrameStream;
class EmulatorFrames;
class EmulatorKeys;
class EmulatorLane;
class EmulatorPictureWatch;
class FrameOCR;
class GRPCConnection;
class MainExecutor;
class ScreenLayer;

// The agent-facing side the backend makes once its mirror is live, over the emulator's lane.
struct EmulatorAgentSide {
    std::shared_ptr<DeviceController> controller;
    // Its call admission: suspended while the mirror reconnects or ends.
    std::shared_ptr<ControllerWork> work;
    // Ends its work and puts back what it changed on the device; the problem, or none. Once the stop
    // it is given is asked for (the app quits), it waits only briefly for the UI helper.
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::stop_token quitting)> shutdown;
    // Installs the handler the agents' reconnect utility calls (replacing the one before); empty:
    // the controller offers no restart.
    std::function<void(std::function<boost::asio::awaitable<std::optional<std::string>>()>)> setRestartMirror;
};

// What the backend is made with; every member may be left empty where noted.
struct EmulatorBackendServices {
    MainExecutor* main = nullptr;
    Clock* clock = &Clock::live();
    // The longest the first frame may take, at the start and at each reconnect; the backend's own
    // limits when absent.
    std::optional<Clock::Duration> firstFrameLimit;
    // Where running emulators announce their controller service.
    std::filesystem::path discoveryFolder;
    // The debug bridge's executable (the key shell runs through it), and the clock of the key
    // shell's time limits.
    std::filesystem::path adb;
    Clock* keysClock = &Clock::live();
    // "adb devices" under a time limit: its standard output, or a throw.
    AndroidPresence::DeviceList listDevices;
    // Whether the emulator still runs; empty: its controller service or the bridge's list answers.
    std::function<boost::asio::awaitable<bool>(std::string serial)> emulatorPresent;
    // Removes what earlier agent sessions left on the device; throws what stops it. Once the stop it
    // is given is asked for (the app quits), a process that outlives its pkill is not waited for.
    // Empty: nothing.
    std::function<boost::asio::awaitable<void>(std::string serial, std::stop_token quitting)> removeTraces;
    // The rounded corners: put back an override an earlier run left and measure them (a notice or
    // none); the radius as a fraction; put the setting back (a problem or none). Empty: none.
    std::function<boost::asio::awaitable<std::optional<std::string>>()> recoverCorners;
    std::function<boost::asio::awaitable<std::optional<double>>()> cornerRadius;
    std::function<boost::asio::awaitable<std::optional<std::string>>()> restoreCorners;
    // The UI helper as touches and the fallback use it, its warm-up, its display reports (width,
    // height, degrees) and its end (a problem or none). Empty: touches without a stream are dropped.
    std::shared_ptr<TouchHelper> helper;
    std::function<void()> warmHelper;
    std::function<void(std::function<void(std::int64_t, std::int64_t, std::int64_t)>)> onHelperDisplay;
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::stop_token quitting)> stopHelper;
    // Makes the agent-facing side over the lane once live. Empty: the emulator offers no controller.
    std::function<EmulatorAgentSide(std::shared_ptr<EmulatorLane>)> makeAgentSide;
    // The person's touch state for the agents' input gate: true shuts it (a gesture in progress is
    // cancelled), false opens it. Empty: no gate.
    std::function<void(bool personTouching)> gatePerson;
    // The connection log's events ("drop", "retry 1 failed", "input fallback") with their reasons.
    std::function<void(const std::string& event, const std::string& reason)> record;
    // The lane's text recognition; empty: the system's recognizer.
    std::function<std::shared_ptr<FrameOCR>()> makeOCR;
    // Makes the view; empty: a headless one.
    std::function<std::shared_ptr<EmulatorMirrorView>()> makeView;
    // Whether the mirrored picture, while it stands still, is compared now and then with the
    // emulator's own (EmulatorPictureWatch), and the mirror restarted when it no longer follows.
    bool watchPicture = false;
};

class EmulatorBackend final : public AndroidConnectionReporting,
                              public std::enable_shared_from_this<EmulatorBackend> {
public:
    static constexpr auto statusLimit = std::chrono::seconds(3);
    static constexpr auto startFrameLimit = std::chrono::seconds(8);
    static constexpr auto reconnectFrameLimit = std::chrono::seconds(3);

    // The backend of the emulator behind `serial`, connected and sized from its status; none when
    // it announces no endpoint, cannot be connected, or reports no panel within 3 s.
    static boost::asio::awaitable<std::shared_ptr<EmulatorBackend>>
    make(std::string serial, std::optional<std::string> name, EmulatorBackendServices services);

    EmulatorBackend(std::shared_ptr<GRPCConnection> connection, std::string serial, std::string name,
                    std::pair<int, int> panel, EmulatorBackendServices services);
    ~EmulatorBackend() override;

    std::shared_ptr<DeviceSurface> surface() const override;
    // Every presented frame, across reconnects.
    std::shared_ptr<FrameFeed> frameFeed() const override { return feed_; }
    // The presented frames as pixels, copied out only while a recording (Studio's clip) takes them.
    std::shared_ptr<PacketFeed> packetFeed() const override { return packets_; }
    boost::asio::awaitable<void> start() override;
    boost::asio::awaitable<void> stop() override;
    void focus() override;
    void press(HardwareButton button) override;
    boost::asio::awaitable<RasterImage> screenshot() override;
    // The frames presented so far; none before the shared-memory frames exist.
    StreamStatus streamStatus() const override;
    std::shared_ptr<DeviceController> controller() const override;
    DeviceKind deviceKind() const override { return DeviceKind::emulator; }
    boost::asio::awaitable<void> prepareForTeardown() override;
    void followQuit(std::stop_token quitting) override { quitting_ = std::move(quitting); }
    bool deviceConfirmedGone() const override { return deviceConfirmedGone_; }

    // Every way the mirror drops ends here (main thread): before the start completed it makes the
    // start fail; once live it pauses input and starts one reconnect sequence.
    void streamClosed(const std::string& reason);
    // The agents' restart of the mirror: the reconnect sequence with "Reconnect requested" (or the
    // one already running), awaited; no text once live again, else why not.
    boost::asio::awaitable<std::optional<std::string>> restartMirror();

    const std::string& displayName() const noexcept { return displayName_; }
    std::pair<int, int> panel() const noexcept { return panel_; }
    bool isRecovering() const noexcept { return recovering_; }
    bool isEnded() const noexcept { return ended_; }
    const std::shared_ptr<EmulatorMirrorView>& view() const noexcept { return view_; }
    const std::shared_ptr<EmulatorFrames>& frames() const noexcept { return frames_; }
    const std::shared_ptr<EmulatorLane>& lane() const noexcept { return lane_; }

private:
    using Epoch = std::uint64_t;

    Clock::Duration sinceOrigin() const;
    void observeConnection();
    bool openInputStream();
    void fallBackToHelper(bool endedCleanly);
    boost::asio::awaitable<void> startSteps();
    void pauseInput();
    void releasePersonInput();
    static boost::asio::awaitable<void> runSequence(std::weak_ptr<EmulatorBackend> weak, std::uint64_t id,
                                                    std::stop_token stop);
    boost::asio::awaitable<void> reconnect(std::stop_token stop);
    boost::asio::awaitable<std::optional<std::string>> reopenStreams(std::stop_token stop);
    boost::asio::awaitable<void> closeFailedCandidate();
    boost::asio::awaitable<void> endReconnect(std::string reason, std::stop_token stop);
    void reconnected(int attempt);
    boost::asio::awaitable<bool> finish();
    void installRestart();
    void watchPicture();
    static boost::asio::awaitable<std::optional<std::string>>
    restartHandler(std::weak_ptr<EmulatorBackend> weak, MainExecutor* main);
    void record(const std::string& event, const std::string& reason) const;
    void phase(const std::string& text) const;
    void notice(const std::string& text) const;
    bool cancelled(const std::stop_token& stop) const { return stop.stop_requested() || stopping_ || ended_; }

    EmulatorBackendServices services_;
    Clock& clock_;
    std::shared_ptr<EmulatorMirrorView> view_;
    std::shared_ptr<FrameFeed> feed_ = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    std::shared_ptr<PacketFeed> packets_ = std::make_shared<PacketFeed>();
    SurfacePackets surfacePackets_{feed_, packets_, clock_};
    std::shared_ptr<GRPCConnection> connection_;
    std::string serial_;
    std::string displayName_;
    const std::pair<int, int> panel_;
    EmulatorPresence presence_;

    MainTask reconnectTask_;
    std::uint64_t reconnectID_ = 0;
    std::optional<std::string> reconnectDrop_;
    Epoch connectionEpoch_ = 1;
    bool started_ = false;
    std::optional<std::string> startupDrop_;
    bool ended_ = false;
    bool deviceConfirmedGone_ = false;
    ReconnectPolicy policy_;
    Clock::TimePoint reconnectOrigin_;
    bool recovering_ = false;
    std::optional<std::string> cleanupProblem_;
    std::stop_token quitting_; // the app's quit, which cuts the helper's end short (followQuit)
    std::shared_ptr<EmulatorKeys> keys_;
    std::shared_ptr<EmulatorFrames> frames_;
    std::shared_ptr<EmulatorFrameStream> frameStream_;
    std::shared_ptr<EmulatorEdgeFollower> edges_;
    OneShot<bool> firstFrame_;
    std::optional<std::uint32_t> inputStream_;
    bool stopping_ = false;
    std::shared_ptr<EmulatorFingers> fingers_;
    std::shared_ptr<EmulatorLane> lane_;
    std::shared_ptr<EmulatorPictureWatch> picture_;
    std::optional<EmulatorAgentSide> agent_;
};

} // namespace obrisk
