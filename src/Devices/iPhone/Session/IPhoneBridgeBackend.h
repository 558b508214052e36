#pragma once

// The device backend of a real iPhone mirrored through one bridge process: it starts the bridge,
// writes the Wi-Fi route header and the person's and agents' input to its standard input, reads its
// frames on a blocking thread of the Runtime's (video straight to the decoder, events to the
// reconnect policy), digests its standard error, and tears the process down with a confirmed or an
// unconfirmed result.
//
//   auto backend = IPhoneBridgeBackend::make({.udid = udid, .main = &main});
//   backend->onEnd = [](const std::string& message) { ... };
//   co_await backend->start();        // on main; returns once a fresh picture of a linked stream came
//   backend->press(HardwareButton::home);
//   co_await backend->stop();         // BackendFailure::cleanupUnconfirmed when the end is not certain
//
// Every member runs on the main executor; the reading thread and the input writer touch only the
// decoder, the input pipe's readiness and the diagnostics, each under its own lock.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Contract/DeviceBackend.h"
#include "Devices/iPhone/Bridge/IPhoneReconnectPolicy.h"
#include "Devices/iPhone/Wifi/LinkPlan.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class InputGate;
class AppsService;
class ChildProcess;
class IPhoneController;
class IPhoneFrameDecoder;
class IPhoneInputPipe;
class MainExecutor;
class Metrics;
struct BridgeDiagnostics;

class IPhoneBridgeBackend final : public DeviceBackend,
                                  public std::enable_shared_from_this<IPhoneBridgeBackend> {
public:
    static constexpr auto firstFrameLimit = std::chrono::seconds(20);
    static constexpr std::string_view missingText =
        "iPhone support is missing\nThis build of Obrisk Devices has no iPhone bridge. Reinstall the app.";
    static constexpr std::string_view wakeText =
        "Wake the iPhone to see its screen\nUnlock it and tap Trust if it asks, then Try Again.";
    // A stop whose agents' calls outlasted the controller's finish; the bridge keeps running.
    static constexpr std::string_view unfinishedText = "An iPhone controller call did not finish.";

    using IdleCheck =
        std::function<boost::asio::awaitable<bool>(std::string udid, std::optional<std::string> systemUUID)>;

    struct Options {
        std::string udid;
        std::optional<WifiRoute> wifi;
        std::optional<CoreDeviceRoute> coreDeviceRoute;
        MainExecutor* main = nullptr;
        Clock* clock = &Clock::live();
        // The longest the stream may take for its first frame.
        Clock::Duration firstFrameLimit = IPhoneBridgeBackend::firstFrameLimit;
        // The bridge; none when the app's own executable cannot be found.
        std::optional<std::filesystem::path> bridge;
        // The bridge's environment ("IPHONE_LINK" names the link it is asked for).
        std::map<std::string, std::string> environment;
        // The view the device window shows; a plain one when absent.
        std::shared_ptr<DeviceSurface> surface;
        // Whether the phone confirms that nothing uses it; the bridge's native status by default.
        IdleCheck confirmIdle;
        // The phone's apps for the controller (through the device tool); AppsService's default when absent.
        std::shared_ptr<AppsService> apps;
        // Asks the person for help on an agent's behalf; none when nobody can be asked.
        std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> requestPerson;
        // On main: true when the bridge announces a new stream, false once a fresh picture of it
        // shows and input flows again. The view lifts its half-made touches and scrolls either way,
        // and dims its picture while reconnecting.
        std::function<void(bool reconnecting)> reconnecting;
        // Where each new picture is counted for the frame rate; the process's trace when absent.
        Metrics* metrics = nullptr;
    };

    static std::shared_ptr<IPhoneBridgeBackend> make(Options options);
    // Whether the bridge's native status confirms that nothing uses the phone; false without a
    // device-tool route, without a bridge, or when the bridge fails.
    static boost::asio::awaitable<bool> nativeIdle(std::optional<std::filesystem::path> bridge,
                                                   std::string udid, std::optional<std::string> systemUUID);
    ~IPhoneBridgeBackend() override;

    // The bridge's stream arguments: "--udid" U "--link" L (IPHONE_LINK as set, else "auto"), then
    // "--direct-stdin" for a Wi-Fi route, then "--system-uuid" X for a device-tool route.
    static std::vector<std::string> arguments(const std::string& udid,
                                              const std::map<std::string, std::string>& environment,
                                              bool wifi, const std::optional<CoreDeviceRoute>& route);

    std::shared_ptr<DeviceSurface> surface() const override { return surface_; }
    std::shared_ptr<FrameFeed> frameFeed() const override { return feed_; }
    // The same pictures for a recording, while one takes them.
    std::shared_ptr<PacketFeed> packetFeed() const override { return packets_; }
    boost::asio::awaitable<void> start() override;
    boost::asio::awaitable<void> stop() override;
    void focus() override { }
    void press(HardwareButton button) override;
    boost::asio::awaitable<RasterImage> screenshot() override;
    std::optional<std::string> linkName() const override { return policy_.linkName(); }
    bool isReconnecting() const override { return policy_.isReconnecting(); }
    // HEVC; the frames whose picture changed (a still screen sends the same picture again), and
    // the bit rate and a struggling link from the bridge's statistics while they are fresh.
    StreamStatus streamStatus() const override;
    std::shared_ptr<DeviceController> controller() const override;

    // The gate between the person's touches on the view and agents' gestures.
    const std::shared_ptr<InputGate>& gate() const { return gate_; }

    // Sends one agent-wire message as input of the live stream; dropped while not ready.
    void send(std::vector<std::uint8_t> message);
    // The generation of the last event of the stream; 0 before the first.
    std::uint64_t streamGeneration() const { return policy_.generation(); }
    // The visible size of the newest picture, in pixels.
    std::optional<PictureSize> pictureSize() const { return pictureSize_; }

private:
    explicit IPhoneBridgeBackend(Options options);
    void bridgeEvent(const IPhoneBridgeWire::FrameEvent& event);
    void frameArrived(PictureSize size, std::uint64_t generation);
    // Input of `generation` flows once the device calls admitted under the old stream have finished.
    static boost::asio::awaitable<void> goLive(std::shared_ptr<IPhoneBridgeBackend> self,
                                               std::uint64_t generation, std::stop_token stop);
    void setDimmed(bool dimmed);
    void bridgeEnded();
    void failFirstFrame(std::exception_ptr failure);
    std::shared_ptr<IPhoneController> makeController();
    boost::asio::awaitable<bool> confirmIdle();

    Options options_;
    std::shared_ptr<DeviceSurface> surface_;
    std::shared_ptr<FrameFeed> feed_;
    std::shared_ptr<PacketFeed> packets_ = std::make_shared<PacketFeed>();
    std::shared_ptr<ChildProcess> child_;
    std::shared_ptr<IPhoneInputPipe> pipe_;
    std::shared_ptr<IPhoneFrameDecoder> decoder_;
    std::shared_ptr<std::mutex> diagnosticsMutex_;
    std::shared_ptr<BridgeDiagnostics> diagnostics_;
    std::shared_ptr<InputGate> gate_;
    std::shared_ptr<IPhoneController> controller_;
    IPhoneReconnectPolicy policy_;
    std::optional<PictureSize> pictureSize_;
    bool launched_ = false;
    bool stopping_ = false;
    bool cleanupConfirmed_ = false;
    // What ends the first-frame wait (wrapped: a bare exception_ptr would read as the wait's error).
    struct FirstFrame {
        std::exception_ptr failure;
    };
    std::optional<OneShot<FirstFrame>> firstFrame_;
    // Settled once the reading thread has posted its last work to the main executor.
    OneShot<> readerDone_;
    std::stop_source watchdog_;
    // Ends the wait for the old stream's calls when a newer event or the stop comes first.
    std::stop_source liveWait_;
};

} // namespace obrisk
