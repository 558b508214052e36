#pragma once

// One page's video: pulls pictures from a device's frame source, encodes each new one and sends it
// as one binary message, paced by the page. The page acknowledges every painted frame ("ack"),
// asks for a key frame when its decoder needs one ("key") and pauses while its tab is hidden; at
// most two frames are in flight. A page that stops acknowledging is recovered after 0.5 s by a
// forced key frame; a source or encoder that keeps failing is reported once per run of 30 failures.
//
//   auto stream = std::make_shared<WebStream>(WebStream::State{.lastSent = clock.now()},
//                                             std::move(source), WebCodec::h264, send, onError, clock);
//   std::stop_source stop = WebStream::start(stream);   // a thread of its own; nothing waits for it
//   stream->ack();  stream->wantKey();  stream->pause(true);   // from the session, any thread
//   stream->halt(); stop.request_stop();                        // no frame after this; the loop ends
//
// The video frame message: a 20-byte big-endian header (kind 1 JPEG, 2 H.264 key, 3 H.264 delta;
// a reserved byte; width and height as 16-bit; seq as 32-bit; the capture time in milliseconds
// since 1970 as a double; the encode time in 0.1 ms as 16-bit) followed by the picture.
// Moderately heavy: pulls the frame sources.

#include "App/Web/WebFrameSource.h"
#include "App/Web/WebVideoEncoder.h"
#include "Runtime/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace obrisk {

class WebStream {
public:
    struct State {
        int inFlight = 0;
        std::uint32_t seq = 0;
        bool isPaused = false;
        bool wantsKey = false;
        Clock::TimePoint lastSent{};
    };
    // Sends one binary message to the page.
    using Send = std::function<void(std::string message)>;
    // Reports a failure to the page.
    using OnError = std::function<void(std::string text)>;

    enum class Kind : std::uint8_t { jpeg = 1, key = 2, delta = 3 };
    // What one pass of the loop did.
    enum class Pass : std::uint8_t { idle, sent, failed };

    static constexpr std::chrono::milliseconds pollInterval{2};
    static constexpr std::chrono::milliseconds stallAfter{500};
    static constexpr std::chrono::milliseconds failurePause{50};
    static constexpr int maxInFlight = 2;
    static constexpr int failuresReported = 30;
    static constexpr std::size_t headerSize = 20;

    // A new stream starts from State{} with `lastSent` now.
    WebStream(State state, std::unique_ptr<WebFrameSource> source, WebCodec codec, Send send, OnError onError,
              Clock& clock);

    WebCodec codec() const noexcept { return codec_; }

    // The page's messages.
    void ack();
    void wantKey();
    void pause(bool paused);
    State state() const;
    // Sends nothing more: once it returns, a frame being handed to the page has gone and no other
    // will, so what the session sends next comes after the stream's last frame.
    void halt();

    // Runs the loop on a detached thread until `stop` is requested; the thread holds the stream.
    static std::stop_source start(std::shared_ptr<WebStream> stream);
    // The loop: a pass every 2 ms, a 50 ms pause after a failure; returns once `stop` is requested
    // (or the source gives up with Cancelled).
    void run(std::stop_token stop);
    // One pass of the loop, without its sleep.
    Pass pass(std::stop_token stop);

    static std::string frameMessage(Kind kind, int width, int height, std::uint32_t seq, double capturedMs,
                                    Clock::Duration encodeTime, std::string_view body);

private:
    struct Encoded {
        Kind kind;
        int width;
        int height;
        std::string body;
    };
    Encoded encode(const WebPixelBuffer& pixels);

    std::unique_ptr<WebFrameSource> source_;
    WebCodec codec_;
    Send send_;
    OnError onError_;
    Clock& clock_;
    WebVideoEncoder encoder_;
    int failures_ = 0;

    mutable std::mutex mutex_;
    State state_;
    std::mutex sendMutex_; // held while a frame is handed over
    bool halted_ = false;
};

} // namespace obrisk
