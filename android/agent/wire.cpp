/*
 * Reads control frames from a socket, checks their contents and writes the video hello.
 * Message::read vouches for the framing alone; a caller needs validate_host before relying on a
 * body's length or values. Failures come back as errors, and malformed data has its own kind,
 * apart from socket errors.
 */
#include "wire.h"

#include "AgentWire/AgentWire.h"

#include <sys/socket.h>

namespace obrisk::agent::wire {

namespace W = obrisk::AgentWire;

namespace {
Error invalid(const char* message) {
    return Error::make(ErrorKind::invalidData, message);
}
} // namespace

// A stream may deliver fewer bytes than asked, so 3 bytes can arrive as 1 and then 2. An
// interrupted call is retried. After an error the bytes already taken are gone from the socket, so
// the frame cannot be read again.
Status readExact(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n == 0) {
            return Error::make(ErrorKind::unexpectedEof, "failed to fill whole buffer");
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::lastOs();
        }
        got += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

Result<Message> Message::read(int fd) {
    std::uint8_t header[W::frameHeaderSize];
    if (auto e = readExact(fd, header, sizeof header)) {
        return *e;
    }
    const std::uint16_t length = W::getU16(header + 1);
    // Checked before the payload is allocated, since the 16-bit field can announce up to 65535
    // bytes.
    if (length > W::maxBody) {
        return invalid("control payload exceeds 4096 bytes");
    }
    Message message;
    message.type = header[0];
    message.payload.assign(length, 0);
    if (length > 0) {
        if (auto e = readExact(fd, message.payload.data(), length)) {
            return *e;
        }
    }
    return message;
}

Status Message::validate_host(const Message& m) {
    const auto size = m.payload.size();
    if (size > W::maxBody) {
        return invalid("control payload exceeds 4096 bytes");
    }
    // Types outside 1 to 11 pass with no check beyond the size limit.
    if (m.type == 0 || m.type >= 12) {
        return std::nullopt;
    }

    std::size_t need = 0;
    switch (m.type) {
    case 1:
    case 2:
    case 8:
        need = 8;
        break;
    case 3:
        need = 9;
        break;
    case 5:
        need = 2;
        break;
    case 6:
    case 11:
        need = 4;
        break;
    case 7:
    case 10:
        need = 0;
        break;
    case 4:
    case 9:
        if (!W::validUtf8(m.payload)) {
            return invalid("invalid control UTF-8");
        }
        return std::nullopt;
    default:
        break;
    }
    // The value checks below index the payload without looking at its size, so this exact match
    // must come first. A touch message of 7 bytes, for example, fails here because type 1 needs 8.
    if (size != need) {
        return invalid("invalid control payload length");
    }

    const std::uint8_t* p = m.payload.data();
    switch (m.type) {
    case 1:
        if (p[0] > 3) {
            return invalid("invalid touch action");
        }
        break;
    case 3:
        if (p[0] > 1) {
            return invalid("invalid key action");
        }
        break;
    case 5: {
        // Besides the four quarter turns, 0xFFFF is accepted as well; Hello::write does not accept
        // it.
        const std::uint16_t r = W::getU16(p);
        if (r != 0 && r != 90 && r != 180 && r != 270 && r != 0xFFFF) {
            return invalid("invalid rotation");
        }
        break;
    }
    case 6:
        if (W::getU32(p) == 0) {
            return invalid("maximum size must be positive");
        }
        break;
    case 11: {
        const std::uint32_t b = W::getU32(p);
        if (b < W::minBitrate || b > W::maxBitrate) {
            return invalid("bitrate out of range");
        }
        break;
    }
    default:
        break;
    }
    return std::nullopt;
}

Status Hello::write(Bytes& out) const {
    const bool rotationOk = rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
    // All fields are checked before anything is appended, so a failure leaves the output as it
    // was.
    if ((codec != 1 && codec != 2) || width == 0 || height == 0 || !rotationOk || maxFps == 0) {
        return Error::make(ErrorKind::invalidData, "invalid video hello fields");
    }
    W::appendHello(out, W::Hello{static_cast<W::Codec>(codec), width, height, rotation, maxFps});
    return std::nullopt;
}

} // namespace obrisk::agent::wire
