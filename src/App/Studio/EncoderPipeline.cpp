#include "App/Studio/EncoderPipeline.h"

#include "Devices/Contract/PacketFeed.h"
#include "Runtime/Log.h"
#include "Runtime/SerialQueue.h"

#include <algorithm>
#include <mutex>

namespace obrisk {

namespace {

class MediaFrameEncoder final : public FrameEncoder {
public:
    MediaFrameEncoder(int width, int height, EncoderPipeline::Output output)
        : encoder_(EncoderPipeline::encoderSettings(width, height), std::move(output)) { }
    void encode(const PixelFrame& frame, std::chrono::microseconds at) override {
        encoder_.encode(frame.pixels.data(), frame.bytesPerRow, at);
    }
    void flush() override { encoder_.flush(); }

private:
    VideoEncoder encoder_;
};

} // namespace

// The frames one encoder holds: counted from their submission until their sample comes back,
// since an encoder working on several frames at once keeps them well after it took them.
struct FramesInFlight {
    std::mutex mutex;
    std::int64_t inFlight = 0;
    std::int64_t dropped = 0;

    // Counts a frame in; false (and one more dropped) while the encoder holds its most already.
    bool admit() {
        std::lock_guard lock(mutex);
        if (inFlight >= EncoderPipeline::maxInFlight) {
            ++dropped;
            return false;
        }
        ++inFlight;
        return true;
    }
    void returned() {
        std::lock_guard lock(mutex);
        inFlight = std::max<std::int64_t>(inFlight - 1, 0);
    }
    void lost() {
        std::lock_guard lock(mutex);
        inFlight = std::max<std::int64_t>(inFlight - 1, 0);
        ++dropped;
    }
    // After a flush every frame has come back or never will: those without a sample were dropped.
    void settled() {
        std::lock_guard lock(mutex);
        dropped += inFlight;
        inFlight = 0;
    }
};

// One encoder of one frame size with its own thread and its count of frames in flight.
class HEVCEncoder {
public:
    HEVCEncoder(int width, int height, std::unique_ptr<FrameEncoder> encoder,
                std::shared_ptr<FramesInFlight> frames)
        : width(width), height(height), encoder_(std::move(encoder)), frames_(std::move(frames)),
          queue_("studio-encoder") { }

    // Frames still queued are encoded before the thread ends: the queue goes first and runs them.
    ~HEVCEncoder() = default;

    const int width;
    const int height;

    void encode(std::shared_ptr<const PixelFrame> frame, std::chrono::microseconds at) {
        if (!frames_->admit()) {
            return;
        }
        queue_.post([this, frame = std::move(frame), at] {
            try {
                encoder_->encode(*frame, at);
            } catch (const std::exception& error) {
                frames_->lost();
                Logger("studio").error("a frame was not encoded: {}", error.what());
            }
        });
    }

    void flush() {
        queue_.sync([this] {
            try {
                encoder_->flush();
            } catch (const std::exception& error) {
                Logger("studio").error("the encoder did not flush: {}", error.what());
            }
            frames_->settled();
        });
    }

    std::int64_t dropped() const {
        std::lock_guard lock(frames_->mutex);
        return frames_->dropped;
    }

private:
    std::unique_ptr<FrameEncoder> encoder_;
    std::shared_ptr<FramesInFlight> frames_;
    SerialQueue queue_;
};

VideoEncoder::Settings EncoderPipeline::encoderSettings(int width, int height) {
    return {.width = width,
            .height = height,
            .frameRate = frameRate,
            .quality = 0.8,
            // A clip is written, not watched live: a few frames' delay buys a full-size screen at the
            // display's rate.
            .framesInParallel = true};
}

EncoderPipeline::EncoderPipeline(std::shared_ptr<RawWriter> writer, EncoderMaker maker, Clock& clock)
    : writer_(std::move(writer)), maker_(std::move(maker)), clock_(clock) {
    if (!maker_) {
        maker_ = [](int width, int height, Output output) -> std::unique_ptr<FrameEncoder> {
            return std::make_unique<MediaFrameEncoder>(width, height, std::move(output));
        };
    }
}

EncoderPipeline::~EncoderPipeline() = default;

void EncoderPipeline::take(EncodedSample sample, bool kept) {
    if (sample.picture) {
        auto picture = sample.picture;
        encode(std::move(picture), sample.presentationTime);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!kept && !firstLive_) {
            firstLive_ = sample.presentationTime;
        }
        handedIn(sample.presentationTime);
    }
    writer_->append(std::move(sample));
}

void EncoderPipeline::handedIn(std::chrono::microseconds at) {
    if (!newest_ || at >= newest_->first) {
        newest_.emplace(at, PacketFeed::hostTime(clock_));
    }
}

std::optional<std::chrono::microseconds>
EncoderPipeline::shownUntil(std::chrono::microseconds hostNow) const {
    std::lock_guard lock(mutex_);
    if (!newest_) {
        return std::nullopt;
    }
    return newest_->first + std::max(std::chrono::microseconds{0}, hostNow - newest_->second);
}

void EncoderPipeline::encode(std::shared_ptr<const PixelFrame> frame, std::chrono::microseconds at) {
    if (!frame) {
        return;
    }
    std::shared_ptr<HEVCEncoder> encoder;
    {
        std::unique_lock lock(mutex_);
        handedIn(at);
        if (encoder_ && encoder_->width == frame->width && encoder_->height == frame->height) {
            encoder = encoder_;
        } else {
            if (encoder_) {
                retired_ += encoder_->dropped();
                // What the old encoder holds still reaches the writer, ahead of the new size.
                encoder_->flush();
                encoder_.reset();
            }
            try {
                std::weak_ptr<RawWriter> writer = writer_;
                auto frames = std::make_shared<FramesInFlight>();
                auto made = maker_(frame->width, frame->height, [writer, frames](EncodedSample sample) {
                    frames->returned();
                    if (auto target = writer.lock()) {
                        target->append(std::move(sample));
                    }
                });
                encoder_ = std::make_shared<HEVCEncoder>(frame->width, frame->height, std::move(made),
                                                         std::move(frames));
                encoder = encoder_;
            } catch (const std::exception& error) {
                Logger("studio").error("no encoder for {} x {}: {}", frame->width, frame->height,
                                       error.what());
                return;
            }
        }
    }
    encoder->encode(std::move(frame), at);
}

std::int64_t EncoderPipeline::droppedFrames() const {
    std::lock_guard lock(mutex_);
    return retired_ + (encoder_ ? encoder_->dropped() : 0);
}

std::optional<std::chrono::microseconds> EncoderPipeline::firstLive() const {
    std::lock_guard lock(mutex_);
    return firstLive_;
}

void EncoderPipeline::finish() {
    std::shared_ptr<HEVCEncoder> encoder;
    {
        std::lock_guard lock(mutex_);
        encoder = encoder_;
    }
    if (encoder) {
        encoder->flush();
    }
}

} // namespace obrisk
