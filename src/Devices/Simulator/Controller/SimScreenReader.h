#pragma once

// What a simulator's controller reads off its screen: screenshots encoded as the interface shows
// them, movie recordings of the framebuffer's frame feed, a cheap identity that changes with every
// frame and turn, and the text on the frame the feed shows, read upright. The orientation is the caller's:
// the controller knows which way the app in front is turned.
//
//   SimScreenReader screen(framebuffer, makeRecognizer, clock);
//   ControlImage shot = co_await screen.screenshot(ControlImageFormat::png, 800, 0.6, orientation);
//   screen.startRecording(movie, orientation);           // throws busy while one runs
//   std::filesystem::path file = co_await screen.stopRecording();
//
// Thread-safe: the text reader and the recording each have their own lock. Moderately heavy:
// pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Screen/ControlOCR.h"
#include "Devices/Contract/FrameFeed.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace obrisk {

class FrameOCR;
class FrameRecorder;
class SimFramebuffer;
class SimSurface;
class TextRecognizer;

class SimScreenReader {
public:
    using MakeRecognizer = std::function<std::unique_ptr<TextRecognizer>()>;

    // `makeRecognizer` makes the text recognizer on the first read; the Tesseract one when empty.
    SimScreenReader(std::shared_ptr<SimFramebuffer> framebuffer, MakeRecognizer makeRecognizer, Clock& clock);
    ~SimScreenReader();
    SimScreenReader(const SimScreenReader&) = delete;
    SimScreenReader& operator=(const SimScreenReader&) = delete;

    // ControlError unavailable while the simulator shows no screen.
    boost::asio::awaitable<ControlImage> screenshot(ControlImageFormat format,
                                                    std::optional<std::int64_t> maxEdge, double quality,
                                                    ControlOrientation orientation) const;
    // ControlError unavailable without a screen, busy while a recording runs.
    void startRecording(std::filesystem::path movie, ControlOrientation orientation);
    // ControlError notFound when no recording runs.
    boost::asio::awaitable<std::filesystem::path> stopRecording();
    // Ends a recording nobody will collect (the session's end); its failure is dropped.
    boost::asio::awaitable<void> dropRecording();
    // The surface shown now; nothing before the first frame.
    std::shared_ptr<SimSurface> currentSurface() const;
    // "<surface id>:<seed>:<frames>:<orientation>"; throws ControlError when no surface is shown.
    std::string frameID(ControlOrientation orientation) const;
    // The text of the newest frame; `orientation` is read when the frame is taken.
    boost::asio::awaitable<ControlOCRResult> readText(ControlOCROptions options,
                                                      std::function<ControlOrientation()> orientation);

private:
    FrameOCR& ocr();
    std::shared_ptr<FrameRecorder> takeRecorder();

    std::shared_ptr<SimFramebuffer> framebuffer_;
    MakeRecognizer makeRecognizer_;
    Clock& clock_;
    std::mutex ocrMutex_;
    std::unique_ptr<FrameOCR> ocr_;
    std::mutex recorderMutex_;
    std::shared_ptr<FrameRecorder> recorder_;
    // The recorder's subscription to the framebuffer's feed.
    FrameSubscription recording_;
};

} // namespace obrisk
