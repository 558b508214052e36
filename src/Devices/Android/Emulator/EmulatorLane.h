#pragma once

// The media side of one mirrored emulator that its device controller uses: pictures taken straight
// from the emulator at a chosen size (apart from the mirrored stream), recordings of the mirrored
// frames and the text on the newest one (both from the frames' feed), and the emulator's GPS position set and
// put back through its controller service.
//
//   EmulatorLane lane(ocr, fingers, frames, connection, {1080, 2400}, [](bool on) { ... });
//   RasterImage small = co_await lane.frame(540);          // 243 x 540, upright
//   co_await lane.startRecording("/tmp/run.mp4");  ...  auto file = co_await lane.stopRecording();
//   co_await lane.setLocation(48.85, 2.35);  ...  auto problem = co_await lane.restoreLocation();
//   lane.setConnection(reconnected);                      // after a reconnection
//
// Every operation may be called from any thread or task; the locks guard a field each and are
// never held across a call to the emulator or a file operation. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "DeviceControl/Screen/ControlOCR.h"
#include "Devices/Android/Link/AndroidLane.h"
#include "Devices/Contract/FrameFeed.h"
#include "Devices/Stream/PictureDigest.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>

namespace obrisk {

class EmulatorFingers;
class EmulatorFrames;
class FrameOCR;
class PixelRecorder;

class EmulatorLane final : public AndroidLane {
public:
    static constexpr auto callLimit = std::chrono::seconds(2);
    static constexpr std::string_view noFrameText = "The emulator did not return an on-demand frame.";
    static constexpr std::string_view alreadyRecordingText = "This device is already recording.";
    static constexpr std::string_view noFrameYetText = "No frame has arrived yet.";
    static constexpr std::string_view notRecordingText = "This device isn't recording.";
    static constexpr std::string_view noLocationText = "The emulator didn't report its location.";
    static constexpr std::string_view refusedLocationText = "The emulator refused the location.";
    static constexpr std::string_view notRestoredText = "The emulator's location couldn't be put back.";

    // `ocr` reads the frames' text; none: one with the system's recognizer.
    // Told that recording starts (true) or stops (false), on the caller's thread: the mirrored
    // stream is asked at the panel's full edge while recording.
    using RecordingChanged = std::function<void(bool recording)>;

    EmulatorLane(std::shared_ptr<FrameOCR> ocr, std::shared_ptr<EmulatorFingers> fingers,
                 std::shared_ptr<EmulatorFrames> frames, std::shared_ptr<GRPCConnection> connection,
                 std::pair<int, int> panel, RecordingChanged onRecordingChanged,
                 Clock& clock = Clock::live());
    ~EmulatorLane() override;
    EmulatorLane(const EmulatorLane&) = delete;
    EmulatorLane& operator=(const EmulatorLane&) = delete;

    // The touch sink agents' gestures use: the emulator's fingers.
    std::shared_ptr<TouchSink> fingers() override { return sink_; }
    const std::shared_ptr<EmulatorFingers>& emulatorFingers() const noexcept { return fingers_; }
    const std::shared_ptr<EmulatorFrames>& frames() const noexcept { return frames_; }
    // A reconnection's connection: on-demand pictures and location calls use it from now on.
    void setConnection(std::shared_ptr<GRPCConnection> connection);

    // The emulator's current screen, upright, its longer side `maxEdge` or the panel's (never
    // more); ControlError unavailable when the emulator gives none within 2 s.
    boost::asio::awaitable<RasterImage> frame(std::optional<int> maxEdge, std::stop_token stop = {}) override;
    // Records every mirrored frame from the one shown now on, at the panel's long edge and the current
    // frame's aspect. ControlError busy while recording, unavailable before the first frame.
    boost::asio::awaitable<void> startRecording(std::filesystem::path file) override;
    // Ends the recording and answers its file; ControlError failed when none runs.
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;
    bool isRecording() const;
    // The first change of a session keeps the emulator's own position for restoreLocation.
    boost::asio::awaitable<void> setLocation(double latitude, double longitude,
                                             std::stop_token stop = {}) override;
    // Puts back the position from before the first change; the problem for the person, or none
    // (also when nothing was changed). A failed restore keeps the saved position for a later try.
    boost::asio::awaitable<std::optional<std::string>> restoreLocation() override;

    // The text on the newest mirrored frame, recognised once per frame and options.
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override;
    // Changes with every mirrored frame; none before the first. Never throws.
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override;
    // The emulator streams a frame every 33 ms whether or not the screen changed: a digest of the
    // newest frame's pixels, read once per frame. None before the first. Never throws.
    boost::asio::awaitable<std::optional<std::string>> pictureIdentity() override;

    // The size asked of the emulator for an on-demand picture of at most `maxEdge` along its longer
    // side: the panel scaled down in proportion (never up), each side at least 1.
    static std::pair<int, int> requestSize(std::pair<int, int> panel, std::optional<int> maxEdge);
    // The picture an on-demand reply carries, turned upright for a guest showing `guestTurns`
    // quarter turns; none for a reply without metadata, with a width below 1 or whose pixels are
    // not width x height x 4 bytes.
    static std::optional<RasterImage> uprightImage(std::span<const std::uint8_t> reply, int guestTurns);
    // The recording's size: the frame's aspect at the panel's long edge.
    static std::pair<int, int> recordingSize(std::pair<int, int> panel, std::pair<int, int> frame);

private:
    std::shared_ptr<GRPCConnection> connection() const;
    // One call of the controller service: its reply, or none. A stop asked for first gives the wait
    // up with Cancelled; the call itself then runs out within its own limit, its reply dropped.
    boost::asio::awaitable<std::optional<ReceivedBytes>> call(std::string_view path, WireBytes body,
                                                              std::stop_token stop = {});

    std::shared_ptr<FrameOCR> ocr_;
    std::shared_ptr<EmulatorFingers> fingers_;
    std::shared_ptr<TouchSink> sink_;
    std::shared_ptr<EmulatorFrames> frames_;
    const std::pair<int, int> panel_;
    RecordingChanged onRecordingChanged_;
    Clock& clock_;

    mutable std::mutex connectionMutex_;
    std::shared_ptr<GRPCConnection> connection_;
    mutable std::mutex recordingMutex_;
    std::shared_ptr<PixelRecorder> recording_;
    // A start is making its recorder: another start is refused before it touches its file.
    bool startingRecording_ = false;
    // The recording's subscription to the frames' feed.
    FrameSubscription recordingWatch_;
    mutable std::mutex gpsMutex_;
    std::optional<WireBytes> savedGps_;
    std::shared_ptr<PictureIdentities> pictures_ = std::make_shared<PictureIdentities>();
};

} // namespace obrisk
