#include "Devices/Android/Emulator/EmulatorLane.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/FrameOCR.h"
#include "Devices/Android/Emulator/EmulatorFingers.h"
#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "Devices/Stream/MovieRecorders.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "Platform/OCR/TextRecognizer.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace emulatorLaneDetail {

// The emulator's fingers as the controller's touch sink; the flush waits on a thread of its own.
class EmulatorTouchSink final : public TouchSink {
public:
    explicit EmulatorTouchSink(std::shared_ptr<EmulatorFingers> fingers) : fingers_(std::move(fingers)) { }
    void dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                  const std::function<void()>& afterDispatch) override {
        fingers_->dispatch(action, pointer, x, y, afterDispatch);
    }
    void cancelAll() override { fingers_->cancelAll(); }
    boost::asio::awaitable<void> flush(std::stop_token) override {
        std::function<void()> flushing = [fingers = fingers_] { fingers->flush(); };
        co_await offload(std::move(flushing));
    }

private:
    std::shared_ptr<EmulatorFingers> fingers_;
};

} // namespace emulatorLaneDetail

EmulatorLane::EmulatorLane(std::shared_ptr<FrameOCR> ocr, std::shared_ptr<EmulatorFingers> fingers,
                           std::shared_ptr<EmulatorFrames> frames, std::shared_ptr<GRPCConnection> connection,
                           std::pair<int, int> panel, RecordingChanged onRecordingChanged, Clock& clock)
    : ocr_(ocr ? std::move(ocr) : std::make_shared<FrameOCR>(std::make_unique<TesseractRecognizer>())),
      fingers_(std::move(fingers)),
      sink_(fingers_ ? std::make_shared<emulatorLaneDetail::EmulatorTouchSink>(fingers_) : nullptr),
      frames_(std::move(frames)), panel_(panel), onRecordingChanged_(std::move(onRecordingChanged)),
      clock_(clock), connection_(std::move(connection)) { }

EmulatorLane::~EmulatorLane() = default;

void EmulatorLane::setConnection(std::shared_ptr<GRPCConnection> connection) {
    std::lock_guard lock(connectionMutex_);
    connection_ = std::move(connection);
}

std::shared_ptr<GRPCConnection> EmulatorLane::connection() const {
    std::lock_guard lock(connectionMutex_);
    return connection_;
}

boost::asio::awaitable<std::optional<ReceivedBytes>> EmulatorLane::call(std::string_view path, WireBytes body,
                                                                        std::stop_token stop) {
    auto connection = this->connection();
    if (!connection) {
        co_return std::nullopt;
    }
    throwIfCancelled(stop);
    // The reply travels by pointer: a picture's bytes are not copied on their way to the waiter. A
    // stop settles the latch with none.
    using Reply = std::shared_ptr<std::optional<ReceivedBytes>>;
    OneShot<Reply> answered;
    connection->unary(path, body, callLimit, [answered](std::optional<ReceivedBytes> reply) {
        answered.settle(std::make_shared<std::optional<ReceivedBytes>>(std::move(reply)));
    });
    Reply reply;
    {
        std::stop_callback onStop(stop, [answered] { answered.settle(nullptr); });
        reply = co_await answered.value();
    }
    if (!reply) {
        throw Cancelled();
    }
    co_return std::move(*reply);
}

std::pair<int, int> EmulatorLane::requestSize(std::pair<int, int> panel, std::optional<int> maxEdge) {
    int longest = std::max(panel.first, panel.second);
    if (longest < 1) {
        return {1, 1};
    }
    int edge = std::max(maxEdge.value_or(longest), 1);
    double scale = std::min(static_cast<double>(edge) / longest, 1.0);
    return {std::max(static_cast<int>(scale * panel.first), 1),
            std::max(static_cast<int>(scale * panel.second), 1)};
}

std::optional<RasterImage> EmulatorLane::uprightImage(std::span<const std::uint8_t> reply, int guestTurns) {
    auto frame = EmulatorMessages::frame(reply);
    if (!frame || frame->width < 1 || frame->height < 1 || frame->width > EmulatorFrames::maxSide ||
        frame->height > EmulatorFrames::maxSide) {
        return std::nullopt;
    }
    auto pixels = EmulatorMessages::pixels(reply);
    auto width = static_cast<int>(frame->width);
    auto height = static_cast<int>(frame->height);
    if (!pixels || pixels->size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return std::nullopt;
    }
    // Two's complement: a guest one turn behind the frame is three turns ahead.
    int turns = static_cast<int>(static_cast<unsigned>(guestTurns - static_cast<int>(frame->rotation)) & 3U);
    bool sideways = (turns & 1) != 0;
    RasterImage image;
    image.width = sideways ? height : width;
    image.height = sideways ? width : height;
    image.bytesPerRow = static_cast<std::size_t>(image.width) * 4;
    image.format = PixelFormat::rgba8;
    image.colorSpace = ColorSpace::sRGB;
    if (turns == 0) {
        image.pixels.assign(pixels->begin(), pixels->end());
    } else {
        image.pixels.resize(pixels->size());
        copyTurned(pixels->data(), width, height, image.pixels.data(), image.bytesPerRow, turns);
    }
    // The last byte carries no transparency: the screen is opaque.
    for (std::size_t at = 3; at < image.pixels.size(); at += 4) {
        image.pixels[at] = 0xFF;
    }
    return image;
}

std::pair<int, int> EmulatorLane::recordingSize(std::pair<int, int> panel, std::pair<int, int> frame) {
    double scale =
        static_cast<double>(std::max(panel.first, panel.second)) / std::max(frame.first, frame.second);
    return {static_cast<int>(scale * frame.first), static_cast<int>(scale * frame.second)};
}

boost::asio::awaitable<RasterImage> EmulatorLane::frame(std::optional<int> maxEdge, std::stop_token stop) {
    auto [width, height] = requestSize(panel_, maxEdge);
    auto reply = co_await call(EmulatorMessages::getScreenshot, EmulatorMessages::imageRequest(width, height),
                               std::move(stop));
    if (reply) {
        if (auto image = uprightImage(*reply, frames_->turns().guest)) {
            co_return std::move(*image);
        }
    }
    throw ControlError::unavailable(std::string(noFrameText));
}

boost::asio::awaitable<void> EmulatorLane::startRecording(std::filesystem::path file) {
    // The lane is taken before the recorder is made: making it clears the target path, which a
    // start refused as busy must leave as it was.
    {
        std::lock_guard lock(recordingMutex_);
        if (recording_ || startingRecording_) {
            throw ControlError::busy(std::string(alreadyRecordingText));
        }
        startingRecording_ = true;
    }
    auto giveBack = [this] {
        std::lock_guard lock(recordingMutex_);
        startingRecording_ = false;
    };
    auto size = frames_->size();
    if (size.first < 1 || size.second < 1) {
        giveBack();
        throw ControlError::unavailable(std::string(noFrameYetText));
    }
    if (onRecordingChanged_) {
        onRecordingChanged_(true);
    }
    auto [width, height] = recordingSize(panel_, size);
    std::shared_ptr<PixelRecorder> recorder;
    try {
        recorder = std::make_shared<PixelRecorder>(std::move(file), width, height, clock_);
    } catch (...) {
        // Nothing records: the stream need not stay at the panel's full edge.
        if (onRecordingChanged_) {
            onRecordingChanged_(false);
        }
        giveBack();
        throw;
    }
    {
        std::lock_guard lock(recordingMutex_);
        startingRecording_ = false;
        recording_ = recorder;
    }
    // Every mirrored frame from the one shown now on, read in place from the surface the feed hands
    // out: the movie begins at the start with what the screen shows, however long it stays so.
    FrameSubscription recording = frames_->feed()->subscribe([recorder](const DeviceFrame& frame) {
        if (const EmulatorFramePicture* shown = EmulatorFramePicture::of(frame)) {
            shown->read([&](const std::uint8_t* pixels, std::size_t rowBytes, int w, int h) {
                recorder->append(pixels, rowBytes, w, h);
            });
        }
    });
    {
        std::lock_guard lock(recordingMutex_);
        recordingWatch_ = std::move(recording);
    }
    co_return;
}

boost::asio::awaitable<std::filesystem::path> EmulatorLane::stopRecording() {
    std::shared_ptr<PixelRecorder> recorder;
    {
        std::lock_guard lock(recordingMutex_);
        recorder = std::exchange(recording_, nullptr);
    }
    if (!recorder) {
        throw ControlError::failed(std::string(notRecordingText));
    }
    FrameSubscription recording;
    {
        std::lock_guard lock(recordingMutex_);
        recording = std::move(recordingWatch_);
    }
    recording.reset();
    if (onRecordingChanged_) {
        onRecordingChanged_(false);
    }
    auto file = std::make_shared<std::filesystem::path>();
    std::function<void()> finishing = [recorder, file] { *file = recorder->finish(); };
    co_await offload(std::move(finishing));
    co_return *file;
}

bool EmulatorLane::isRecording() const {
    std::lock_guard lock(recordingMutex_);
    return recording_ != nullptr;
}

boost::asio::awaitable<void> EmulatorLane::setLocation(double latitude, double longitude,
                                                       std::stop_token stop) {
    bool saved = false;
    {
        std::lock_guard lock(gpsMutex_);
        saved = savedGps_.has_value();
    }
    if (!saved) {
        std::optional<ReceivedBytes> own = co_await call(EmulatorMessages::getGps, WireBytes{}, stop);
        if (!own) {
            throw ControlError::failed(std::string(noLocationText));
        }
        std::lock_guard lock(gpsMutex_);
        if (!savedGps_) {
            savedGps_.emplace(own->begin(), own->end());
        }
    }
    WireBytes position = EmulatorMessages::gps(latitude, longitude);
    std::optional<ReceivedBytes> accepted =
        co_await call(EmulatorMessages::setGps, std::move(position), std::move(stop));
    if (!accepted) {
        throw ControlError::failed(std::string(refusedLocationText));
    }
}

boost::asio::awaitable<std::optional<std::string>> EmulatorLane::restoreLocation() {
    std::optional<WireBytes> saved;
    {
        std::lock_guard lock(gpsMutex_);
        saved = savedGps_;
    }
    if (!saved) {
        co_return std::nullopt;
    }
    std::optional<ReceivedBytes> accepted = co_await call(EmulatorMessages::setGps, std::move(*saved));
    if (!accepted) {
        co_return std::string(notRestoredText);
    }
    std::lock_guard lock(gpsMutex_);
    savedGps_.reset();
    co_return std::nullopt;
}

boost::asio::awaitable<ControlOCRResult> EmulatorLane::readText(ControlOCROptions options) {
    auto frames = frames_;
    FrameOCR::NewestFrame newest = [frames] { return frames->frameID(); };
    // The picture the feed shows now, with the identity of its frame.
    FrameOCR::TakeSnapshot snapshot = [feed = frames_->feed()] {
        std::optional<DeviceFrame> current = feed->current();
        const EmulatorFramePicture* shown = EmulatorFramePicture::of(current);
        if (!shown) {
            throw ControlError::unavailable(std::string(noFrameYetText));
        }
        return FrameOCR::Snapshot{shown->identity(), shown->image()};
    };
    ControlOCRResult result = co_await ocr_->read(options, std::move(newest), std::move(snapshot));
    co_return result;
}

boost::asio::awaitable<std::optional<std::string>> EmulatorLane::frameIdentity() {
    if (frames_->frameVersion() == 0) {
        co_return std::nullopt;
    }
    co_return frames_->frameID();
}

boost::asio::awaitable<std::optional<std::string>> EmulatorLane::pictureIdentity() {
    std::optional<DeviceFrame> current = frames_->feed()->current();
    if (!EmulatorFramePicture::of(current)) {
        co_return std::nullopt;
    }
    // A millisecond of reading for a full-size frame: on the blocking pool, off the caller's.
    std::function<std::string()> job = [current = std::move(current), pictures = pictures_] {
        const EmulatorFramePicture* shown = EmulatorFramePicture::of(current);
        return pictures->of(shown->identity(), [shown] {
            PictureDigest digest;
            shown->read([&](const std::uint8_t* pixels, std::size_t bytesPerRow, int width, int height) {
                digest.rows(pixels, bytesPerRow, static_cast<std::size_t>(width) * 4,
                            static_cast<std::size_t>(height));
            });
            return digest.value();
        });
    };
    co_return co_await offload(std::move(job));
}

} // namespace obrisk
