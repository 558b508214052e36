/*
 * Sends and receives frames made of an 8-byte header, a JSON part and a binary part. The header
 * holds the two lengths as 32-bit big-endian numbers, JSON first. Reading checks both lengths
 * against the caller's limits before allocating, then fills each part in turn. Writing and reading
 * must keep the same order, as nothing else marks where a part begins.
 */
#include "DeviceControl/ControlFrame.h"

#include <cerrno>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {

const ControlFrame::Limits ControlFrame::Limits::request{1u << 20, 0};
const ControlFrame::Limits ControlFrame::Limits::response{1u << 26, 1u << 29};

namespace {

// Combines the bytes most significant first, whatever the host's byte order: 0, 0, 1, 2 gives 258.
// putWord() is its exact inverse.
std::uint32_t word(const unsigned char* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

void putWord(char* out, std::uint32_t value) {
    out[0] = char(value >> 24);
    out[1] = char(value >> 16);
    out[2] = char(value >> 8);
    out[3] = char(value);
}

// Fills `size` bytes; returns how many arrived before the stream ended or failed.
std::size_t readFully(int descriptor, char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(descriptor, into + done, size - done);
        if (got > 0) {
            done += std::size_t(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break; // end of stream, or any other error (a receive time-out included)
        }
    }
    return done;
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that could end the process. A size of 0 succeeds without a
// call.
bool writeAll(int descriptor, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t sent = ::send(descriptor, bytes + done, size - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += std::size_t(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

ControlFrame::ReadResult ControlFrame::read(int descriptor, Limits limits) {
    unsigned char header[8];
    std::size_t got = readFully(descriptor, reinterpret_cast<char*>(header), sizeof header);
    // No byte at all counts as closed, which also covers an error or time-out before the first
    // byte; 1 to 7 bytes count as truncated.
    if (got == 0) {
        return ReadFailure{ReadFailure::Kind::closed};
    }
    if (got < sizeof header) {
        return ReadFailure{ReadFailure::Kind::truncated};
    }
    std::uint32_t jsonLength = word(header);
    std::uint32_t binaryLength = word(header + 4);
    // Checked before the resizes, so a huge claimed length allocates nothing. The parts stay
    // unread, so the stream is no longer at the start of a frame.
    if (jsonLength > limits.json || binaryLength > limits.binary) {
        return ReadFailure{ReadFailure::Kind::oversized, jsonLength, binaryLength};
    }
    ControlFrame frame;
    frame.json.resize(jsonLength);
    if (readFully(descriptor, frame.json.data(), jsonLength) < jsonLength) {
        return ReadFailure{ReadFailure::Kind::truncated};
    }
    frame.binary.resize(binaryLength);
    if (readFully(descriptor, frame.binary.data(), binaryLength) < binaryLength) {
        return ReadFailure{ReadFailure::Kind::truncated};
    }
    return frame;
}

bool ControlFrame::write(int descriptor, std::string_view json, std::string_view binary) {
    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    if (json.size() > most || binary.size() > most) {
        return false; // the header cannot describe it; write nothing of such a frame
    }
    std::string head;
    head.reserve(json.size() + 8);
    head.resize(8);
    putWord(head.data(), std::uint32_t(json.size()));
    putWord(head.data() + 4, std::uint32_t(binary.size()));
    head.append(json);
    // Header and JSON share one buffer, while the binary part is sent straight from the caller's
    // memory without a copy. A false result may mean that part of the frame has already gone out.
    if (!writeAll(descriptor, head.data(), head.size())) {
        return false;
    }
    return writeAll(descriptor, binary.data(), binary.size());
}

} // namespace obrisk
