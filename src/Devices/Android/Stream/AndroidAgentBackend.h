#pragma once

// The device backend of one Android phone (or an emulator the emulator backend cannot serve)
// mirrored and driven through the on-device agent. It owns what lives on the app's side of one
// mirrored phone: the stream view, the live agent session with its media lane, the device
// controller agents use (made once, kept across reconnects), the input gate and the controller's
// connection handle. A live stream that breaks is taken out of service at once and reconnected under
// the drop budget, or ended for good through onEnd; teardown reports what it cannot confirm as
// BackendFailure::cleanupUnconfirmed, and the model keeps the device's lease.
//
//   auto backend = AndroidAgentBackend::make({.serial = "R5CT...", .main = &main, .session = ...});
//   backend->onEnd = ...;  backend->onPhase = ...;  backend->onLink = ...;
//   co_await backend->start();               // on main; returns once fresh frames arrive
//   backend->press(HardwareButton::home);
//   co_await backend->prepareForTeardown();
//   co_await backend->stop();
//
// The link (route, bitrate steering, quality) is the backend's AndroidBackendLink.
// Every member runs on the main executor (`Options::main`); state is read and written only there.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/AdbListing.h"
#include "DeviceManagement/AndroidPresence.h"
#include "Devices/Android/Link/AgentSession.h"
#include "Devices/Android/Link/AgentStartup.h"
#include "Devices/Android/Link/AndroidLane.h"
#include "Devices/Android/Link/AndroidSessionTexts.h"
#include "Devices/Android/Link/ReconnectPolicy.h"
#include "Devices/Android/Stream/AndroidBackendLink.h"
#include "Devices/Android/Stream/AndroidBackendParts.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace obrisk {

class InputGate;
class AgentLane;
class AgentVideoReader;
class AndroidAgentConnection;
class MainExecutor;
class PhoneLinks;
class TextRecognizer;
class TouchFeedback;
struct BGRAImage;

class AndroidAgentBackend final : public AndroidConnectionReporting,
                                  public AndroidLinkReporting,
                                  public std::enable_shared_from_this<AndroidAgentBackend> {
public:
    static constexpr auto watchPoll = std::chrono::milliseconds(100);

    struct Options {
        std::string serial;
        DeviceKind kind = DeviceKind::androidPhone;
        // The display name; the serial when empty.
        std::string name;
        MainExecutor* main = nullptr;
        Clock* clock = &Clock::live();
        // The longest a stream may take for its first frame, at the start and at each reconnect.
        Clock::Duration firstFrameLimit = AgentStartup::firstFrameLimit;
        // The adb runs of the backend's own steps (trace sweeps, presence, the screenshot).
        AdbCommands::Run adb;
        // How sessions start: AgentSession::start(serial, session) when absent.
        std::function<boost::asio::awaitable<std::shared_ptr<AgentChannel>>(std::string serial)> startSession;
        AgentSession::Options session;
        AdbRoutes* routes = &AdbRoutes::shared();
        // The phone's transports (route choice and Wi-Fi discovery); none: the serial as it is.
        PhoneLinks* links = nullptr;
        // The debug bridge's device list, for the presence checks.
        AndroidPresence::DeviceList listDevices;
        // Where emulators publish their controller endpoints (an emulator's presence).
        std::filesystem::path emulatorDiscovery;
        // The picture and the person's input; a headless view when absent.
        std::shared_ptr<AndroidStreamView> view;
        // Makes the device controller at the first live session; none: no controller.
        AndroidControllerMaker makeController;
        std::shared_ptr<AndroidHelper> helper;
        // Rounded-corner care; none: the corners are left alone.
        std::shared_ptr<AndroidCornerCare> corners;
        // The device's test GPS provider, one per session's lane.
        std::function<std::shared_ptr<AndroidTestLocation>()> makeLocation;
        // A full-size capture through the debug bridge; AndroidShell's when absent.
        std::function<boost::asio::awaitable<BGRAImage>(std::stop_token)> screenshot;
        // Where the gate records the contacts of the show-touches overlay; the view's when absent.
        std::shared_ptr<TouchFeedback> touchFeedback;
        // The recognizer of each lane's text reader; Tesseract when absent.
        std::function<std::unique_ptr<TextRecognizer>()> recognizer;
    };

    static std::shared_ptr<AndroidAgentBackend> make(Options options);
    ~AndroidAgentBackend() override;
    AndroidAgentBackend(const AndroidAgentBackend&) = delete;
    AndroidAgentBackend& operator=(const AndroidAgentBackend&) = delete;

    // DeviceBackend
    std::shared_ptr<DeviceSurface> surface() const override;
    // The stream's decoded pictures, across reconnects.
    std::shared_ptr<FrameFeed> frameFeed() const override { return feed_; }
    // The same pictures for a recording, while one takes them.
    std::shared_ptr<PacketFeed> packetFeed() const override { return packets_; }
    boost::asio::awaitable<void> start() override;
    void cancelStart() override;
    boost::asio::awaitable<void> stop() override;
    void focus() override;
    void press(HardwareButton button) override;
    boost::asio::awaitable<RasterImage> screenshot() override;
    std::shared_ptr<DeviceController> controller() const override;
    std::optional<std::string> linkName() const override;
    bool isReconnecting() const override;
    // Frames the lane's reader took, the codec and bit rate set, a struggling link, lowered quality.
    StreamStatus streamStatus() const override;

    // AndroidConnectionReporting
    DeviceKind deviceKind() const override { return options_.kind; }
    boost::asio::awaitable<void> prepareForTeardown() override;
    void followQuit(std::stop_token quitting) override { quitting_ = std::move(quitting); }
    bool deviceConfirmedGone() const override { return deviceConfirmedGone_; }

    // The picture-quality mode the person chose (Auto, High, Medium, Low).
    void setQuality(QualityMode mode);
    // AndroidLinkReporting: the same by the mode's title.
    void setQuality(std::string_view mode) override;
    // Restarts the mirror as for a dropped stream and waits for the outcome: no text once live again.
    boost::asio::awaitable<std::optional<std::string>> restartMirror();

    const std::string& serial() const noexcept { return options_.serial; }
    const std::string& name() const noexcept { return options_.name; }
    const std::shared_ptr<AndroidAgentConnection>& connection() const noexcept { return connection_; }
    const std::shared_ptr<InputGate>& gate() const noexcept { return gate_; }
    const std::shared_ptr<AndroidStreamView>& view() const noexcept { return view_; }
    bool ready() const noexcept { return ready_; }
    bool stopping() const noexcept { return stopping_; }
    bool ended() const noexcept { return ended_; }
    const ReconnectPolicy& policy() const noexcept { return policy_; }
    std::optional<AdbLink> link() const noexcept { return link_.link(); }
    // The link's steering: current bitrate, codec, the struggling mark, lowered quality.
    const AgentLinkLoop& linkSteering() const noexcept { return link_.steering(); }

private:
    explicit AndroidAgentBackend(Options options);

    // Brings one session up and returns once its stream is live (connection and monitoring).
    boost::asio::awaitable<void> connect(std::stop_token stop);
    void monitor(std::shared_ptr<AgentChannel> session, std::shared_ptr<OneShot<std::string>> ended);
    static boost::asio::awaitable<void> watch(std::weak_ptr<AndroidAgentBackend> weak,
                                              std::shared_ptr<AgentChannel> session,
                                              std::shared_ptr<OneShot<std::string>> ended, Clock* clock,
                                              std::stop_token stop);
    void onHello(const std::weak_ptr<AgentChannel>& sender, const AgentWire::Hello& hello);
    // Ends the live session on both sides; with `reconnecting` the controller is kept.
    boost::asio::awaitable<void> endStream(bool reconnecting, std::stop_token stop);

    // Drops and reconnects.
    void dropped(const std::string& reason);
    static boost::asio::awaitable<void> reconnectTask(std::weak_ptr<AndroidAgentBackend> weak,
                                                      std::stop_token stop);
    boost::asio::awaitable<void> reconnect(std::stop_token stop);
    boost::asio::awaitable<void> reconnectSteps(std::stop_token stop);
    void finishReconnect(const std::string& message, const std::stop_token& stop);
    Clock::Duration sinceOrigin() const;
    // The task was cancelled, or the backend is stopping or over.
    bool over(const std::stop_token& stop) const;

    void installRestart();
    static boost::asio::awaitable<std::optional<std::string>>
    restartHandler(std::weak_ptr<AndroidAgentBackend> weak, MainExecutor* main);

    Options options_;
    std::shared_ptr<AndroidStreamView> view_;
    std::shared_ptr<FrameFeed> feed_ = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);
    std::shared_ptr<PacketFeed> packets_ = std::make_shared<PacketFeed>();
    std::shared_ptr<InputGate> gate_;
    std::shared_ptr<AndroidAgentConnection> connection_;
    std::shared_ptr<AgentChannel> session_;
    std::shared_ptr<AgentLane> lane_;
    std::shared_ptr<AndroidBackendController> agentController_;
    MainTask connectionTask_;
    MainTask reconnectTask_;
    bool stopping_ = false;
    bool ended_ = false;
    bool ready_ = false;
    bool deviceConfirmedGone_ = false;
    // A reconnect runs (from the drop until its task has returned).
    bool reconnecting_ = false;
    std::stop_source startStop_;
    std::optional<std::string> cleanupProblem_;
    std::stop_token quitting_; // the app's quit, which cuts the helper's end short (followQuit)
    ReconnectPolicy policy_;
    Clock::TimePoint origin_;
    AndroidBackendLink link_;
};

} // namespace obrisk
