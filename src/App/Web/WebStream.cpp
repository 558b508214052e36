/*
 * Polls a frame source in a detached task, encodes each new picture and passes it to send_ as one
 * message with a fixed header. run repeats pass, which holds back while too many frames are
 * unacknowledged; ack, wantKey and pause steer it through state_ under mutex_. sendMutex_
 * separately orders sending against halt.
 */
#include "App/Web/WebStream.h"

#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

namespace obrisk {

namespace {

// Saturates instead of wrapping: 70000 becomes 65535, not 4464.
std::uint16_t clamp16(std::int64_t value) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535));
}

void putBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

} // namespace

WebStream::WebStream(State state, std::unique_ptr<WebFrameSource> source, WebCodec codec, Send send,
                     OnError onError, Clock& clock)
    : source_(std::move(source)), codec_(codec), send_(std::move(send)), onError_(std::move(onError)),
      clock_(clock), encoder_(codec), state_(state) { }

// After a stall has reset the count, late acks may still come in; the floor at zero keeps them
// from widening the window.
void WebStream::ack() {
    std::lock_guard lock(mutex_);
    state_.inFlight = std::max(state_.inFlight - 1, 0);
}

void WebStream::wantKey() {
    std::lock_guard lock(mutex_);
    state_.wantsKey = true;
}

// Looked at only when a pass begins, so a frame already being encoded still goes out.
void WebStream::pause(bool paused) {
    std::lock_guard lock(mutex_);
    state_.isPaused = paused;
}

WebStream::State WebStream::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Waits for a send in progress, since pass holds the same mutex while sending; after this returns,
// send_ is not called again. The loop itself ends only through its stop token.
void WebStream::halt() {
    std::lock_guard lock(sendMutex_);
    halted_ = true;
}

// The task shares ownership, so the stream lives until run returns. Dropping the returned
// stop_source does not end the loop; request_stop must be called.
std::stop_source WebStream::start(std::shared_ptr<WebStream> stream) {
    std::stop_source stop;
    offloadDetached([stream = std::move(stream), token = stop.get_token()] { stream->run(token); },
                    "web.stream");
    return stop;
}

// Sleeps before every pass, so an idle source is not polled in a tight loop. A failed pass adds
// failurePause to that wait, and cancellation during any step ends the loop quietly.
void WebStream::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            clock_.sleepFor(pollInterval, stop);
        } catch (const Cancelled&) {
            return;
        }
        Pass done;
        try {
            done = pass(stop);
        } catch (const Cancelled&) {
            return;
        }
        if (done == Pass::failed) {
            try {
                clock_.sleepFor(failurePause, stop);
            } catch (const Cancelled&) {
                return;
            }
        }
    }
}

// mutex_ is held only for short steps, never while fetching, encoding or sending, so ack and pause
// are not held up by them.
WebStream::Pass WebStream::pass(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (state_.isPaused) {
            return Pass::idle;
        }
        if (state_.inFlight >= maxInFlight) {
            if (clock_.now() - state_.lastSent <= stallAfter) {
                return Pass::idle;
            }
            // The page lost frames or its decoder its place: start again from a key frame.
            state_.inFlight = 0;
            state_.wantsKey = true;
        }
    }
    try {
        std::optional<WebFrame> frame = source_->next(stop);
        if (!frame || !*frame) {
            return Pass::idle;
        }
        // Milliseconds since 1970 on the wall clock.
        double captured =
            std::chrono::duration<double, std::milli>(clock_.wallNow().time_since_epoch()).count();
        auto encodeStart = clock_.now();
        {
            std::lock_guard lock(mutex_);
            // The request moves to the encoder and is cleared before encoding starts, so one that
            // arrives during encoding is kept for the next frame.
            if (state_.wantsKey) {
                encoder_.needsKey = true;
            }
            state_.wantsKey = false;
        }
        Encoded encoded = encode(**frame);
        auto encodeTime = clock_.now() - encodeStart;
        std::uint32_t seq;
        {
            // Counted before sending: an ack that came before the increment would be lost to the
            // floor at zero, and the frame would seem in flight until a stall.
            std::lock_guard lock(mutex_);
            state_.inFlight += 1;
            seq = ++state_.seq;
            state_.lastSent = clock_.now();
        }
        {
            std::lock_guard lock(sendMutex_);
            // Tested under the same lock as the send, so halt cannot slip in between.
            if (halted_ || stop.stop_requested()) {
                return Pass::idle;
            }
            send_(frameMessage(encoded.kind, encoded.width, encoded.height, seq, captured, encodeTime,
                               encoded.body));
        }
        failures_ = 0;
        return Pass::sent;
    } catch (const Cancelled&) {
        // Passed on so that run ends, instead of counting as a failure.
        throw;
    } catch (const std::exception& failure) {
        // Equality reports once per series of failures; only a sent frame resets the count.
        if (++failures_ == failuresReported && onError_) {
            onError_(std::string("Frames stopped: ") + failure.what());
        }
        return Pass::failed;
    }
}

WebStream::Encoded WebStream::encode(const WebPixelBuffer& pixels) {
    WebVideoEncoder::Output out = encoder_.encode(pixels);
    Kind kind = codec_ == WebCodec::jpeg ? Kind::jpeg : out.isKey ? Kind::key : Kind::delta;
    return {kind, out.width, out.height, std::move(out.data)};
}

// Header offsets: kind 0, a zero byte 1, width 2, height 4, sequence 6, capture time 10, encode
// time 18, body 20. An encode time of 12.34 ms is stored as 123.
std::string WebStream::frameMessage(Kind kind, int width, int height, std::uint32_t seq, double capturedMs,
                                    Clock::Duration encodeTime, std::string_view body) {
    std::string message;
    message.reserve(headerSize + body.size());
    message.push_back(static_cast<char>(kind));
    message.push_back(0);
    putBigEndian(message, clamp16(width), 2);
    putBigEndian(message, clamp16(height), 2);
    putBigEndian(message, seq, 4);
    std::uint64_t capturedBits;
    static_assert(sizeof capturedBits == sizeof capturedMs);
    // Copies the double's bit pattern, which keeps fractions of a millisecond that an integer
    // conversion would drop.
    std::memcpy(&capturedBits, &capturedMs, sizeof capturedBits);
    putBigEndian(message, capturedBits, 8);
    // Tenths of a millisecond, truncated.
    putBigEndian(message, clamp16(encodeTime.count() / 100000), 2);
    message.append(body);
    return message;
}

} // namespace obrisk
