#pragma once

// The agent's two abstract-namespace stream sockets: listening, taking the app's one connection,
// noticing a closed peer without disturbing the stream, and writing video packets without ever
// letting encoded frames pile up behind a slow reader.

#include "error.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace obrisk::agent::sockets {

inline constexpr std::size_t maxNameLength = 107;

// Where the video writer asks the encoder to discard new screen frames while the socket is full.
class DropSwitch {
public:
    virtual Status dropInputFrames(bool drop) = 0;

protected:
    ~DropSwitch() = default;
};

// A non-blocking listener (backlog 1, close-on-exec) on the abstract name.
Result<int> bind(std::string_view name);

// Takes the app's connection within 30 s, polling every 5 ms. The listener is closed on every
// return, so each name takes exactly one connection. A peer running as another user is refused
// and the wait goes on. With `watchedVideo` >= 0, a closed video socket ends the wait.
Result<int> accept(int listener, int watchedVideo = -1);

// True when the peer closed its end (or the socket was shut down); never blocks or consumes data.
bool disconnected(int fd);

// Writes every slice completely on the non-blocking video socket. While the socket is full the
// encoder drops new input frames; they flow again once this packet is out.
Status send_video(int fd, std::span<const std::span<const std::uint8_t>> slices,
                  const std::atomic<bool>& stopping, DropSwitch& encoder);

} // namespace obrisk::agent::sockets
