#pragma once

// The agent's side of the wire: reading and checking the app's control frames, writing hellos.

#include "error.h"

#include <cstdint>
#include <vector>

namespace obrisk::agent::wire {

using Bytes = std::vector<std::uint8_t>;

struct Message {
    std::uint8_t type = 0;
    Bytes payload;

    // One frame from a blocking stream socket: 3-byte header, then the body.
    static Result<Message> read(int fd);
    // The per-type checks; a failure is fatal for the session.
    static Status validate_host(const Message& message);
};

struct Hello {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t rotation = 0;
    std::uint16_t maxFps = 0;
    std::uint8_t codec = 1;

    // Appends the 24 hello bytes, or fails with "invalid video hello fields".
    Status write(Bytes& out) const;
};

// Reads exactly `size` bytes; an early end is an unexpected end of file.
Status readExact(int fd, std::uint8_t* data, std::size_t size);

} // namespace obrisk::agent::wire
