#pragma once

// The text on a device's newest frame, read by a recognizer and kept for that frame: repeated
// questions about an unchanged screen are answered from the cache without taking a picture.
//
//   FrameOCR ocr(std::make_unique<TesseractRecognizer>());
//   ControlOCRResult found = co_await ocr.read(options,
//       [&] { return screen.newestFrameID(); },
//       [&] { return FrameOCR::Snapshot{screen.frameID(), screen.picture()}; });
//
// Each FrameOCR has a thread of its own where every reading runs, one at a time in the order they
// arrived; the two callbacks are called there, never on the caller's thread. Callers wait without
// blocking theirs. A callback fails by throwing; the read then fails with its exception and the
// cache stays as it was. A read still running when its FrameOCR goes finishes first.
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Screen/ControlOCR.h"
#include "Platform/Image/RasterImage.h"
#include "Platform/OCR/TextRecognizer.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace obrisk {

class FrameOCR {
public:
    struct Snapshot {
        std::string frameID;
        RasterImage picture;
    };
    // Any text that changes whenever the device shows a new frame; only compared for equality.
    using NewestFrame = std::function<std::string()>;
    using TakeSnapshot = std::function<Snapshot()>;

    // One frame's answers are kept for at most this many option sets.
    static constexpr std::size_t cacheLimit = 8;

    explicit FrameOCR(std::unique_ptr<TextRecognizer> recognizer);
    ~FrameOCR();
    FrameOCR(const FrameOCR&) = delete;
    FrameOCR& operator=(const FrameOCR&) = delete;

    boost::asio::awaitable<ControlOCRResult> read(ControlOCROptions options, NewestFrame newestFrame,
                                                  TakeSnapshot snapshot);

    // The recognizer's settings for `options` on a picture of this size: the level, language
    // detection, and the uniform scale that brings the longest edge down to `maxEdge` (1 when
    // `maxEdge` is absent, below 1, or not exceeded).
    static RecognitionSettings settings(const ControlOCROptions& options, int width, int height);

    // Blocks of a recognizer's observations, in its order; an observation without a candidate
    // gives none.
    static std::vector<ControlTextBlock> blocks(const std::vector<TextObservation>& observations);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace obrisk
