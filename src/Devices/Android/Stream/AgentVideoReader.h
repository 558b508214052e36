#pragma once

// Our end of an agent's video socket. One thread per session reads the stream the on-device
// encoder writes (a hello, then packets of codec configuration and frames, with a new hello when
// the picture changes size) and hands every piece on: hellos to the backend, configuration to the
// stream's packer, and each frame to the link meter, the decoder of the latest picture and, decoded,
// to the frame feed; onto the packet feed go the pictures while a clip takes them, as pixels, and
// the samples as they came while a recording takes them. When the stream ends it says why, once.
//
//   auto reader = AgentVideoReader::make({.video = session.videoSocket(), .send = send,
//       .frames = feed, .onHello = ..., .onEnd = ..., .ended = [&] { videoReaderEnded.settle(); }});
//   reader->start();                                    // after the session connected
//   auto picture = reader->decodedBuffer();             // any thread; up to 1.5 s for a first one
//
// The socket stays the session's: the reader never closes it, and the session shuts it down to
// end a blocked read, then closes it once `ended` was called. `onHello`, `onEnd`, `ended` and the
// feeds' sinks are called on the reader's thread.

#include "AgentWire/AgentWire.h"
#include "Devices/Android/Link/AgentLinkMeter.h"
#include "Devices/Contract/DeviceKind.h"
#include "Devices/Contract/PacketFeed.h"
#include "Devices/Stream/FrameDecoder.h"
#include "Runtime/Clock.h"
#include "Runtime/Worker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace obrisk {

class Metrics;

class AgentVideoReader : public std::enable_shared_from_this<AgentVideoReader> {
public:
    static constexpr const char* invalidStream = "The Android agent sent an invalid stream.";
    static constexpr const char* disconnected = "The Android agent disconnected.";
    static constexpr std::chrono::milliseconds pictureWait{1500};

    struct Options {
        int video = -1; // borrowed from the session
        // Puts a control frame on the session's control socket (the key-frame request).
        std::function<void(const AgentWire::Bytes&)> send = {};
        // Where every decoded picture is published (the backend's frame feed).
        std::shared_ptr<FrameFeed> frames = {};
        // Where a clip takes the decoded pictures, and a recording the stream as it came (the
        // backend's packet feed); a feed of the reader's own when absent.
        std::shared_ptr<PacketFeed> packets = {};
        DeviceKind lane = DeviceKind::androidPhone;
        std::function<void(const AgentWire::Hello&)> onHello = {};
        std::function<void(const std::string&)> onEnd = {};
        // Called exactly once, after onEnd: the session may close the socket.
        std::function<void()> ended = {};
        Clock* clock = nullptr; // the wait for a first picture; the live clock when absent
        // Our monotonic time in nanoseconds when a packet was read; the raw monotonic clock when absent.
        std::function<std::uint64_t()> arrivalNanos = {};
        Metrics* metrics = nullptr; // the process's when absent
    };

    static std::shared_ptr<AgentVideoReader> make(Options options);
    ~AgentVideoReader();
    AgentVideoReader(const AgentVideoReader&) = delete;
    AgentVideoReader& operator=(const AgentVideoReader&) = delete;

    // Enables the decoder and starts the reading thread; once.
    void start();

    // The latest picture; without one, asks the agent for a key frame and waits up to 1.5 s.
    std::optional<FrameDecoder::Latest> decodedBuffer();

    // Where the pictures and the samples go: a recording subscribes here.
    const std::shared_ptr<PacketFeed>& packets() const { return options_.packets; }

    // Samples handed on so far: above zero once the stream is live.
    std::int64_t frameCount() const { return frameCount_.load(); }
    AgentLinkMeter& meter() { return meter_; }
    FrameDecoder& fallback() { return fallback_; }

private:
    explicit AgentVideoReader(Options options);
    void run();
    bool readExactly(std::uint8_t* into, std::size_t size);
    void finish(const std::string& message);

    Options options_;
    FrameDecoder fallback_;
    AgentLinkMeter meter_;
    std::atomic<std::int64_t> frameCount_{0};
    Worker worker_;
};

} // namespace obrisk
