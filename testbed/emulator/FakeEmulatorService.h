#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk::testbed {

// Options of the stand-in emulator controller service.
struct FakeEmulatorOptions {
    std::optional<std::string> token; // required as "Bearer <token>" when set
    int port = 0; // 0 picks a free one
    std::string stall; // a method name that never answers until cancelled
    std::string refuse; // a method name that fails at once (UNAVAILABLE) without reading its request
    int streamFrames = 3; // frames streamScreenshot sends before it waits
    // With an interval, streamScreenshot into shared memory goes on until cancelled, one frame per
    // interval: the same picture each time, its first pixel's red and green bytes the frame's
    // sequence number (low byte first). Each write is an event "frame <sequence>".
    std::chrono::microseconds frameInterval{0};
    int panelWidth = 1080;
    int panelHeight = 2400;
    // A testbed device's shared-memory screen (its screenName()) to stream in place of the painted
    // picture: its size is the panel's, and each frame is the screen fitted into the requested width
    // and height with its shape kept, each pixel the average of those it covers, as the emulator
    // fits its display.
    std::string screen;
    // While this answers true, each stream of that screen sends the picture it sent last again, as a
    // stream that stopped following its guest does; a stream opened meanwhile starts with the screen
    // as it is, and screenshots show it as it is. Empty: streams follow the screen.
    std::function<bool()> streamFrozen;
    // That device's framework socket: touches taken on the input stream reach its phone as the
    // agent's touches do (one finger; the panel's pixels as fractions of the screen).
    std::string framework;
    // A loaded guest: touches reach that phone this long after they came on the input stream (in
    // order, the time between them kept). None by default.
    std::chrono::milliseconds touchLag{0};
    // Receives one line per notable event ("touch 10 20 0 0 8", "cancelled getGps", ...).
    std::function<void(const std::string&)> onEvent;
};

// The RGBA byte the stand-in paints at one pixel of frame number sequence.
std::uint8_t fakePixelByte(int x, int y, int channel, std::uint32_t sequence);

// A running grpc++ server on 127.0.0.1 with a port of its own.
class FakeEmulatorServer {
public:
    explicit FakeEmulatorServer(FakeEmulatorOptions options);
    ~FakeEmulatorServer();

    int port() const;
    // Stops taking calls (the server sends GOAWAY), waits for calls up to a short deadline.
    void shutdown();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace obrisk::testbed
