#pragma once

// The stage in front of a clip's raw writer: decoded frames are encoded (HEVC, one encoder per
// frame size, each on a thread of its own), compressed samples pass through unchanged.
//
//   auto pipeline = std::make_shared<EncoderPipeline>(writer);
//   pipeline->encode(frame, at);          // any thread; returns at once
//   pipeline->take(sample, false);        // a packet feed's sample: encoded or passed through
//   pipeline->finish();                   // blocks until every frame handed in reached the writer
//   writer->finish(pipeline->shownUntil(PacketFeed::hostTime(clock)));   // the clip ends now
//
// A frame counts as in the encoder from its handing in until its sample comes back out (an
// encoder working on several frames at once holds them well after it took them); while 12 are
// in, further frames are dropped and counted, as are frames a flush ends without a sample. A frame of a new
// size flushes the old encoder into the writer and starts a new one; if no encoder can be made
// for a size, its frames are lost uncounted and the next frame tries again.

#include "App/Studio/RawWriter.h"
#include "Platform/Media/EncodedSample.h"
#include "Platform/Media/VideoEncoder.h"
#include "Runtime/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace obrisk {

// What encodes frames of one size; called on the encoder's own thread, one call at a time. It
// hands each frame's sample to its output once the sample is made, at the latest on flush().
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    virtual void encode(const PixelFrame& frame, std::chrono::microseconds at) = 0;
    virtual void flush() = 0;
};

class HEVCEncoder;

class EncoderPipeline {
public:
    static constexpr int frameRate = 120;
    static constexpr std::int64_t maxInFlight = 12;

    using Output = std::function<void(EncodedSample)>;
    // Makes an encoder for frames of one size (throws when it cannot).
    using EncoderMaker = std::function<std::unique_ptr<FrameEncoder>(int width, int height, Output output)>;

    // What the pipeline's own encoder of frames of one size is made with.
    static VideoEncoder::Settings encoderSettings(int width, int height);

    // `clock`: the host clock the newest sample's arrival is read on.
    explicit EncoderPipeline(std::shared_ptr<RawWriter> writer, EncoderMaker maker = {},
                             Clock& clock = Clock::live());
    ~EncoderPipeline();
    EncoderPipeline(const EncoderPipeline&) = delete;
    EncoderPipeline& operator=(const EncoderPipeline&) = delete;

    // `kept`: replayed from a kept group rather than live.
    void take(EncodedSample sample, bool kept);
    void encode(std::shared_ptr<const PixelFrame> frame, std::chrono::microseconds at);
    std::int64_t droppedFrames() const;
    // The time of the first live compressed sample.
    std::optional<std::chrono::microseconds> firstLive() const;
    // Until when, on the samples' own clock, the newest sample handed in has been on screen once the
    // host clock reads `hostNow` (PacketFeed::hostTime): pictures are stamped with the host clock,
    // compressed samples keep the device's. None before any sample.
    std::optional<std::chrono::microseconds> shownUntil(std::chrono::microseconds hostNow) const;
    void finish();

private:
    std::shared_ptr<RawWriter> writer_;
    EncoderMaker maker_;
    mutable std::mutex mutex_;
    std::shared_ptr<HEVCEncoder> encoder_;
    std::int64_t retired_ = 0;
    std::optional<std::chrono::microseconds> firstLive_;
    Clock& clock_;
    // The newest sample's own time, and the host time it was handed in at.
    std::optional<std::pair<std::chrono::microseconds, std::chrono::microseconds>> newest_;

    void handedIn(std::chrono::microseconds at);
};

} // namespace obrisk
