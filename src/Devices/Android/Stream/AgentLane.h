#pragma once

// The media lane of one agent session: the session's touch sink, its latest decoded picture and
// the text on it, recordings of its stream and the device's test location. The phone backend makes
// one with each session and drops it with the session; the controller reaches it only through the
// backend's connection handle (AndroidAgentConnection).
//
//   auto lane = AgentLane::make({.session = session, .reader = reader, .location = location});
//   lane->fingers()->dispatch(TouchAction::down, 0, 0.5, 0.5, [] {});
//   co_await lane->startRecording("/tmp/clip.mp4");    // asks the agent for a key frame
//   std::filesystem::path file = co_await lane->stopRecording();
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Android/Link/AndroidLane.h"
#include "Devices/Contract/PacketFeed.h"
#include "Devices/Stream/PictureDigest.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace obrisk {

class AgentChannel;
class AgentVideoReader;
class FrameOCR;
class PassthroughRecorder;
class TextRecognizer;
struct BGRAImage;

// A capture through the debug bridge as the device picture the controller and the model take.
RasterImage rasterImage(BGRAImage image);

// The touch sink of one agent session: each touch a control message on the session's writer queue.
class AgentFingers final : public TouchSink {
public:
    explicit AgentFingers(std::shared_ptr<AgentChannel> session) : session_(std::move(session)) { }

    void dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                  const std::function<void()>& afterDispatch) override;
    // One cancel (pointer 0 at 0, 0) ends every touch on the device.
    void cancelAll() override;
    // The session's waitForInjection.
    boost::asio::awaitable<void> flush(std::stop_token stop = {}) override;

private:
    std::shared_ptr<AgentChannel> session_;
};

class AgentLane final : public AndroidLane, public std::enable_shared_from_this<AgentLane> {
public:
    static constexpr std::string_view alreadyRecordingText = "This device is already recording.";
    static constexpr std::string_view notRecordingText = "This device isn't recording.";
    static constexpr std::string_view noFrameText = "No frame has arrived yet.";
    static constexpr std::string_view noDecodedFrameText = "No decoded frame has arrived yet.";

    struct Parts {
        std::shared_ptr<AgentChannel> session;
        std::shared_ptr<AgentVideoReader> reader;
        // The device's test GPS provider.
        std::shared_ptr<AndroidTestLocation> location;
        // A full-size capture through the debug bridge, for an emulator mirrored through the agent:
        // its pictures then come from there, not from the stream. A stop ends the capture.
        std::function<boost::asio::awaitable<BGRAImage>(std::stop_token)> screenshot = {};
        // The recognizer of the lane's text reader; Tesseract when absent.
        std::function<std::unique_ptr<TextRecognizer>()> recognizer = {};
    };

    static std::shared_ptr<AgentLane> make(Parts parts);
    ~AgentLane() override;

    std::shared_ptr<TouchSink> fingers() override { return fingers_; }
    boost::asio::awaitable<RasterImage> frame(std::optional<int> maxEdge, std::stop_token stop = {}) override;
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options) override;
    boost::asio::awaitable<std::optional<std::string>> frameIdentity() override;
    // The agent's encoder sends its last frame again after 100 ms without a change: a digest of
    // the newest decoded picture, read once per picture. None before the first.
    boost::asio::awaitable<std::optional<std::string>> pictureIdentity() override;
    boost::asio::awaitable<void> startRecording(std::filesystem::path file) override;
    boost::asio::awaitable<std::filesystem::path> stopRecording() override;
    boost::asio::awaitable<void> setLocation(double latitude, double longitude,
                                             std::stop_token stop = {}) override;
    boost::asio::awaitable<std::optional<std::string>> restoreLocation() override;

    // Whether a recording is in progress (the link loop keeps the bitrate while one is).
    bool isRecording() const;
    const std::shared_ptr<AgentVideoReader>& reader() const noexcept { return parts_.reader; }

private:
    explicit AgentLane(Parts parts);
    FrameOCR& ocr();

    Parts parts_;
    std::shared_ptr<AgentFingers> fingers_;
    std::once_flag ocrMade_;
    std::unique_ptr<FrameOCR> ocr_;
    mutable std::mutex recordingMutex_;
    std::shared_ptr<PassthroughRecorder> recording_;
    // A start is making its recorder: another start is refused before it touches its file.
    bool startingRecording_ = false;
    // The running recording's hold on the stream's samples.
    PacketSubscription recordingSamples_;
    std::shared_ptr<PictureIdentities> pictures_ = std::make_shared<PictureIdentities>();
};

} // namespace obrisk
