// What a simulator's picture shows: a cheap identity that changes with every frame and turn, and
// the text on the current frame, read upright.

#include "DeviceControl/Screen/FrameOCR.h"
#include "Devices/Simulator/Controller/SimulatorController.h"
#include "Devices/Simulator/Screen/SimScreenshot.h"
#include "Platform/OCR/TextRecognizer.h"

namespace obrisk {

std::string SimulatorController::frameID() {
    return framebuffer_->ocrFrameID() + ":" + std::string(rawValue(currentOrientation()));
}

FrameOCR& SimulatorController::ocr() {
    std::lock_guard lock(ocrMutex_);
    if (!ocr_) {
        std::unique_ptr<TextRecognizer> recognizer =
            makeRecognizer_ ? makeRecognizer_() : std::make_unique<TesseractRecognizer>();
        ocr_ = std::make_unique<FrameOCR>(std::move(recognizer));
    }
    return *ocr_;
}

boost::asio::awaitable<std::optional<std::string>> SimulatorController::frameIdentity() {
    try {
        co_return frameID();
    } catch (const ControlError&) {
        co_return std::nullopt; // nothing shown
    }
}

boost::asio::awaitable<ControlOCRResult> SimulatorController::readText(ControlOCROptions options) {
    ControllerGate::Pass pass = gate_.enter("readText(options:)");
    FrameOCR& reader = ocr();
    // Both run on the reader's thread while this call waits, so the controller outlives them.
    FrameOCR::NewestFrame newest = [this] { return frameID(); };
    FrameOCR::TakeSnapshot snapshot = [this] {
        ControlOrientation orientation = currentOrientation();
        SimFramebuffer::Snapshot copy = framebuffer_->ocrSnapshot();
        FrameOCR::Snapshot taken;
        taken.frameID = copy.frameID + ":" + std::string(rawValue(orientation));
        taken.picture = SimImage::raster(SimImage::orient(copy.image, orientation));
        return taken;
    };
    ControlOCRResult result = co_await reader.read(std::move(options), newest, snapshot);
    co_return result;
}

} // namespace obrisk
