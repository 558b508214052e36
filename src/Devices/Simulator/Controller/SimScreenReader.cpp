#include "Devices/Simulator/Controller/SimScreenReader.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/FrameOCR.h"
#include "Devices/Simulator/Screen/SimFramebuffer.h"
#include "Devices/Simulator/Screen/SimImage.h"
#include "Devices/Simulator/Screen/SimScreenCopy.h"
#include "Devices/Stream/FeedRecording.h"
#include "Devices/Stream/FrameRecorder.h"
#include "Devices/Stream/Screenshot.h"
#include "Platform/OCR/TextRecognizer.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <limits>

namespace obrisk {

namespace {

constexpr const char* noScreenText = "The simulator isn't showing a screen.";

} // namespace

SimScreenReader::SimScreenReader(std::shared_ptr<SimFramebuffer> framebuffer, MakeRecognizer makeRecognizer,
                                 Clock& clock)
    : framebuffer_(std::move(framebuffer)), makeRecognizer_(std::move(makeRecognizer)), clock_(clock) { }

SimScreenReader::~SimScreenReader() = default;

boost::asio::awaitable<ControlImage> SimScreenReader::screenshot(ControlImageFormat format,
                                                                 std::optional<std::int64_t> maxEdge,
                                                                 double quality,
                                                                 ControlOrientation orientation) const {
    std::shared_ptr<SimSurface> surface = framebuffer_->currentSurface();
    if (!surface) {
        throw ControlError::unavailable(noScreenText);
    }
    std::optional<int> edge;
    if (maxEdge) {
        edge = static_cast<int>(std::clamp<std::int64_t>(*maxEdge, 0, std::numeric_limits<int>::max()));
    }
    std::function<ControlImage()> encode = [framebuffer = framebuffer_, surface, orientation, format, edge,
                                            quality] {
        ControlImage image = Screenshot::encode(*surface, orientation, format, edge, quality);
        framebuffer->doneReading();
        return image;
    };
    co_return co_await offload(encode, "sim.screenshot");
}

void SimScreenReader::startRecording(std::filesystem::path movie, ControlOrientation orientation) {
    std::shared_ptr<SimSurface> surface = framebuffer_->currentSurface();
    if (!surface) {
        throw ControlError::unavailable(noScreenText);
    }
    std::lock_guard lock(recorderMutex_);
    if (recorder_) {
        throw ControlError::busy("A recording is already running.");
    }
    double rotation = 0;
    switch (orientation) {
    case ControlOrientation::portrait:
        break;
    case ControlOrientation::landscapeLeft:
        rotation = -90;
        break;
    case ControlOrientation::portraitUpsideDown:
        rotation = 180;
        break;
    case ControlOrientation::landscapeRight:
        rotation = 90;
        break;
    }
    // All or nothing: the recording counts as running only once every step has succeeded, so a
    // start that fails half way leaves the next start free.
    std::shared_ptr<FrameRecorder> recorder =
        FrameRecorder::make(std::move(movie), static_cast<int>(surface->width()),
                            static_cast<int>(surface->height()), rotation, clock_);
    // The screen shown at the start is the movie's first picture: a screen that does not change
    // publishes nothing more, and its movie must still hold it for the time recorded.
    FrameSubscription recording =
        FeedRecording::follow(*framebuffer_->feed(), recorder, clock_, FeedRecording::From::shown);
    framebuffer_->holdPages();
    recorder_ = std::move(recorder);
    recording_ = std::move(recording);
}

std::shared_ptr<FrameRecorder> SimScreenReader::takeRecorder() {
    std::lock_guard lock(recorderMutex_);
    // Once the subscription is let go, no frame is appended to the recorder any more.
    recording_.reset();
    return std::exchange(recorder_, nullptr);
}

boost::asio::awaitable<std::filesystem::path> SimScreenReader::stopRecording() {
    std::shared_ptr<FrameRecorder> recorder = takeRecorder();
    if (!recorder) {
        throw ControlError::notFound("No recording is running.");
    }
    co_await framebuffer_->releasePages();
    std::filesystem::path file = co_await recorder->stop();
    co_return file;
}

boost::asio::awaitable<void> SimScreenReader::dropRecording() {
    std::shared_ptr<FrameRecorder> recorder = takeRecorder();
    co_await framebuffer_->releasePages();
    if (recorder) {
        try {
            co_await recorder->stop();
        } catch (const std::exception&) {
            // A recording nobody will collect: its failure is no problem of the teardown.
        }
    }
}

std::shared_ptr<SimSurface> SimScreenReader::currentSurface() const {
    return framebuffer_->currentSurface();
}

std::string SimScreenReader::frameID(ControlOrientation orientation) const {
    return SimScreenCopy::frameID(*framebuffer_) + ":" + std::string(rawValue(orientation));
}

FrameOCR& SimScreenReader::ocr() {
    std::lock_guard lock(ocrMutex_);
    if (!ocr_) {
        std::unique_ptr<TextRecognizer> recognizer =
            makeRecognizer_ ? makeRecognizer_() : std::make_unique<TesseractRecognizer>();
        ocr_ = std::make_unique<FrameOCR>(std::move(recognizer));
    }
    return *ocr_;
}

boost::asio::awaitable<ControlOCRResult>
SimScreenReader::readText(ControlOCROptions options, std::function<ControlOrientation()> orientation) {
    FrameOCR& reader = ocr();
    // Both run on the reader's thread while this call waits, so this reader outlives them.
    FrameOCR::NewestFrame newest = [this, orientation] { return frameID(orientation()); };
    FrameOCR::TakeSnapshot snapshot = [this, orientation] {
        ControlOrientation turned = orientation();
        SimScreenCopy::Snapshot copy = SimScreenCopy::take(*framebuffer_);
        FrameOCR::Snapshot taken;
        taken.frameID = copy.frameID + ":" + std::string(rawValue(turned));
        taken.picture = SimImage::raster(SimImage::orient(copy.image, turned));
        return taken;
    };
    ControlOCRResult result = co_await reader.read(std::move(options), newest, snapshot);
    co_return result;
}

} // namespace obrisk
