#include "Devices/Android/Stream/AgentLane.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/FrameOCR.h"
#include "Devices/Android/Link/AgentSession.h"
#include "Devices/Android/Stream/AgentVideoReader.h"
#include "Devices/Stream/DecodedPicture.h"
#include "Devices/Stream/MovieRecorders.h"
#include "Devices/Stream/SampleForms.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/OCR/TextRecognizer.h"
#include "Runtime/Offload.h"

#include <cstring>

namespace obrisk {

RasterImage rasterImage(BGRAImage image) {
    RasterImage raster;
    raster.width = static_cast<int>(image.width);
    raster.height = static_cast<int>(image.height);
    raster.bytesPerRow = image.width * 4;
    raster.format = PixelFormat::bgra8;
    raster.pixels = std::move(image.pixels);
    return raster;
}

void AgentFingers::dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                            const std::function<void()>& afterDispatch) {
    session_->send(AgentWire::touch(action, pointer, x, y));
    if (afterDispatch) {
        afterDispatch();
    }
}

void AgentFingers::cancelAll() {
    session_->send(AgentWire::touch(TouchAction::cancel, 0, 0, 0));
}

boost::asio::awaitable<void> AgentFingers::flush(std::stop_token stop) {
    auto session = session_;
    co_await session->waitForInjection(std::move(stop));
}

std::shared_ptr<AgentLane> AgentLane::make(Parts parts) {
    return std::shared_ptr<AgentLane>(new AgentLane(std::move(parts)));
}

AgentLane::AgentLane(Parts parts)
    : parts_(std::move(parts)), fingers_(std::make_shared<AgentFingers>(parts_.session)) { }

AgentLane::~AgentLane() = default;

FrameOCR& AgentLane::ocr() {
    std::call_once(ocrMade_, [this] {
        ocr_ = std::make_unique<FrameOCR>(parts_.recognizer ? parts_.recognizer()
                                                            : std::make_unique<TesseractRecognizer>());
    });
    return *ocr_;
}

boost::asio::awaitable<RasterImage> AgentLane::frame(std::optional<int>, std::stop_token stop) {
    if (parts_.screenshot) {
        co_return rasterImage(co_await parts_.screenshot(std::move(stop)));
    }
    auto reader = parts_.reader;
    auto picture = std::make_shared<std::optional<RasterImage>>();
    // The wait for a first picture blocks: it runs off the caller's executor. Jobs are named before
    // they are awaited: GCC ends a temporary's captures too early inside an awaited expression.
    std::function<void()> job = [reader, picture] {
        if (auto latest = reader->decodedBuffer(); latest && latest->picture) {
            RasterImage image = latest->picture->image();
            if (image.isValid()) {
                *picture = std::move(image);
            }
        }
    };
    co_await offload(std::move(job));
    if (!*picture) {
        throw ControlError::unavailable(std::string(noFrameText));
    }
    co_return std::move(**picture);
}

boost::asio::awaitable<ControlOCRResult> AgentLane::readText(ControlOCROptions options) {
    auto reader = parts_.reader;
    FrameOCR::NewestFrame newest = [reader] {
        auto latest = reader->decodedBuffer();
        if (!latest) {
            throw ControlError::unavailable(std::string(noDecodedFrameText));
        }
        return latest->identity;
    };
    // The picture the reader decoded last, which is the one its feed published: the feed forgets its
    // picture at each new stream, while a reading still answers from the last one.
    FrameOCR::TakeSnapshot snapshot = [reader] {
        std::optional<FrameDecoder::Latest> latest = reader->decodedBuffer();
        if (!latest) {
            throw ControlError::unavailable(std::string(noDecodedFrameText));
        }
        RasterImage image = latest->picture->image();
        if (!image.isValid()) {
            throw ControlError::unavailable("The decoded frame couldn't be copied. Retry OCR.");
        }
        return FrameOCR::Snapshot{latest->identity, std::move(image)};
    };
    co_return co_await ocr().read(options, std::move(newest), std::move(snapshot));
}

boost::asio::awaitable<std::optional<std::string>> AgentLane::frameIdentity() {
    auto reader = parts_.reader;
    auto identity = std::make_shared<std::optional<std::string>>();
    std::function<void()> job = [reader, identity] {
        if (auto latest = reader->decodedBuffer()) {
            *identity = latest->identity;
        }
    };
    co_await offload(std::move(job));
    co_return *identity;
}

boost::asio::awaitable<std::optional<std::string>> AgentLane::pictureIdentity() {
    std::function<std::optional<std::string>()> job = [reader = parts_.reader,
                                                       pictures = pictures_]() -> std::optional<std::string> {
        std::optional<FrameDecoder::Latest> latest = reader->decodedBuffer();
        if (!latest || !latest->picture) {
            return std::nullopt;
        }
        return pictures->of(latest->identity, [&] { return latest->picture->digest(); });
    };
    co_return co_await offload(std::move(job));
}

boost::asio::awaitable<void> AgentLane::startRecording(std::filesystem::path file) {
    // The lane is taken before the recorder is made: making it clears the target path, which a
    // start refused as busy must leave as it was.
    {
        std::lock_guard lock(recordingMutex_);
        if (recording_ || startingRecording_) {
            throw ControlError::busy(std::string(alreadyRecordingText));
        }
        startingRecording_ = true;
    }
    std::shared_ptr<PassthroughRecorder> recorder;
    try {
        recorder = std::make_shared<PassthroughRecorder>(std::move(file));
    } catch (...) {
        std::lock_guard lock(recordingMutex_);
        startingRecording_ = false;
        throw;
    }
    {
        std::lock_guard lock(recordingMutex_);
        startingRecording_ = false;
        recording_ = recorder;
        // The samples as they came: the recording writes them without decoding or encoding.
        recordingSamples_ = parts_.reader->packets()->subscribeToSamples(
            [recorder, forms = std::make_shared<SampleForms>()](const EncodedSample& sample, bool keyFrame) {
                recorder->append(forms->video(sample), keyFrame);
            });
    }
    parts_.session->send(AgentWire::requestKeyframe());
    co_return;
}

boost::asio::awaitable<std::filesystem::path> AgentLane::stopRecording() {
    std::shared_ptr<PassthroughRecorder> recorder;
    PacketSubscription samples;
    {
        std::lock_guard lock(recordingMutex_);
        recorder = std::exchange(recording_, nullptr);
        samples = std::move(recordingSamples_);
    }
    if (!recorder) {
        throw ControlError::failed(std::string(notRecordingText));
    }
    samples.reset();
    auto file = std::make_shared<std::filesystem::path>();
    std::function<void()> job = [recorder, file] { *file = recorder->finish(); };
    co_await offload(std::move(job));
    co_return *file;
}

boost::asio::awaitable<void> AgentLane::setLocation(double latitude, double longitude, std::stop_token stop) {
    if (!parts_.location) {
        throw ControlError::unsupported("This device has no test location provider.");
    }
    auto location = parts_.location;
    co_await location->set(latitude, longitude, std::move(stop));
}

boost::asio::awaitable<std::optional<std::string>> AgentLane::restoreLocation() {
    if (!parts_.location) {
        co_return std::nullopt;
    }
    auto location = parts_.location;
    co_return co_await location->restore();
}

bool AgentLane::isRecording() const {
    std::lock_guard lock(recordingMutex_);
    return static_cast<bool>(recording_);
}

} // namespace obrisk
