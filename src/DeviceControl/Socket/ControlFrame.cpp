#include "DeviceControl/Socket/ControlFrame.h"

#include "Runtime/SocketSend.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace obrisk {

const ControlFrame::Limits ControlFrame::Limits::request{1u << 20, 0};
const ControlFrame::Limits ControlFrame::Limits::response{1u << 26, 1u << 29};

namespace {

std::uint32_t word(const unsigned char* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

void putWord(char* out, std::uint32_t value) {
    out[0] = char(value >> 24);
    out[1] = char(value >> 16);
    out[2] = char(value >> 8);
    out[3] = char(value);
}

// Waits until `descriptor` takes more bytes, for at most the socket's send time-out (for ever
// without one). The descriptor may be non-blocking even for a writer that waits: the event loop
// that watches it for reads makes it so.
bool awaitRoom(int descriptor) {
    timeval limit{};
    socklen_t size = sizeof limit;
    int patience = -1;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, &size) == 0 &&
        (limit.tv_sec || limit.tv_usec)) {
        patience = int(limit.tv_sec * 1000 + (limit.tv_usec + 999) / 1000);
    }
    pollfd room{descriptor, POLLOUT, 0};
    for (;;) {
        int ready = ::poll(&room, 1, patience);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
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

} // namespace

ControlFrame::ReadResult ControlFrame::read(int descriptor, Limits limits) {
    unsigned char header[8];
    std::size_t got = readFully(descriptor, reinterpret_cast<char*>(header), sizeof header);
    if (got == 0) {
        return ReadFailure{ReadFailure::Kind::closed};
    }
    if (got < sizeof header) {
        return ReadFailure{ReadFailure::Kind::truncated};
    }
    std::uint32_t jsonLength = word(header);
    std::uint32_t binaryLength = word(header + 4);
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

void ControlFrame::Reader::reset(int descriptor) {
    descriptor_ = descriptor;
    start_ = end_ = 0;
}

ControlFrame::ReadResult ControlFrame::Reader::read(Limits limits) {
    if (!buffer_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize);
    }
    for (;;) {
        std::size_t held = end_ - start_;
        if (held >= headerSize) {
            auto header = reinterpret_cast<const unsigned char*>(buffer_.get() + start_);
            std::uint32_t jsonLength = word(header);
            std::uint32_t binaryLength = word(header + 4);
            if (jsonLength > limits.json || binaryLength > limits.binary) {
                return ReadFailure{ReadFailure::Kind::oversized, jsonLength, binaryLength};
            }
            std::size_t total = headerSize + std::size_t(jsonLength) + std::size_t(binaryLength);
            const char* payload = buffer_.get() + start_ + headerSize;
            if (held >= total) {
                ControlFrame frame{std::string(payload, jsonLength),
                                   binaryLength ? std::string(payload + jsonLength, binaryLength)
                                                : std::string()};
                start_ += total;
                if (start_ == end_) {
                    start_ = end_ = 0;
                }
                return frame;
            }
            if (total > bufferSize) {
                // Everything buffered belongs to this frame: what is missing is read exactly, so
                // nothing of the next frame is taken with it.
                ControlFrame frame;
                frame.json.resize(jsonLength);
                frame.binary.resize(binaryLength);
                std::size_t had = held - headerSize;
                std::size_t intoJSON = std::min(had, std::size_t(jsonLength));
                std::copy_n(payload, intoJSON, frame.json.data());
                std::copy_n(payload + intoJSON, had - intoJSON, frame.binary.data());
                start_ = end_ = 0;
                std::size_t jsonMissing = jsonLength - intoJSON;
                std::size_t binaryMissing = binaryLength - (had - intoJSON);
                if (readFully(descriptor_, frame.json.data() + intoJSON, jsonMissing) < jsonMissing ||
                    readFully(descriptor_, frame.binary.data() + (binaryLength - binaryMissing),
                              binaryMissing) < binaryMissing) {
                    return ReadFailure{ReadFailure::Kind::truncated};
                }
                return frame;
            }
        }
        // The frame fits the buffer once its untaken bytes are moved to the front.
        if (start_ > 0) {
            std::copy(buffer_.get() + start_, buffer_.get() + end_, buffer_.get());
            end_ = held;
            start_ = 0;
        }
        ssize_t got = ::read(descriptor_, buffer_.get() + end_, bufferSize - end_);
        if (got > 0) {
            end_ += std::size_t(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            // End of stream, or any other error (a receive time-out included).
            return ReadFailure{held == 0 ? ReadFailure::Kind::closed : ReadFailure::Kind::truncated};
        }
    }
}

std::optional<std::variant<ControlFrame::Parts, ControlFrame::ReadFailure>>
ControlFrame::take(std::string_view& received, Limits limits) {
    if (received.size() < headerSize) {
        return std::nullopt;
    }
    auto header = reinterpret_cast<const unsigned char*>(received.data());
    std::uint32_t jsonLength = word(header);
    std::uint32_t binaryLength = word(header + 4);
    if (jsonLength > limits.json || binaryLength > limits.binary) {
        return ReadFailure{ReadFailure::Kind::oversized, jsonLength, binaryLength};
    }
    std::size_t total = headerSize + std::size_t(jsonLength) + std::size_t(binaryLength);
    if (received.size() < total) {
        return std::nullopt;
    }
    Parts parts{received.substr(headerSize, jsonLength),
                received.substr(headerSize + jsonLength, binaryLength)};
    received.remove_prefix(total);
    return parts;
}

std::optional<std::string> ControlFrame::head(std::string_view json, std::size_t binarySize) {
    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    if (json.size() > most || binarySize > most) {
        return std::nullopt; // the header cannot describe it; write nothing of such a frame
    }
    std::string head;
    head.reserve(json.size() + 8);
    head.resize(8);
    putWord(head.data(), std::uint32_t(json.size()));
    putWord(head.data() + 4, std::uint32_t(binarySize));
    head.append(json);
    return head;
}

bool ControlFrame::putHead(std::string& framed, std::size_t binarySize) {
    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    if (framed.size() < headerSize || framed.size() - headerSize > most || binarySize > most) {
        return false;
    }
    putWord(framed.data(), std::uint32_t(framed.size() - headerSize));
    putWord(framed.data() + 4, std::uint32_t(binarySize));
    return true;
}

bool ControlFrame::write(int descriptor, std::string_view json, std::string_view binary) {
    auto start = head(json, binary.size());
    if (!start || !sendAll(descriptor, *start)) {
        return false;
    }
    return sendAll(descriptor, binary);
}

ControlFrame::Outgoing::Progress ControlFrame::Outgoing::send(int descriptor, bool wait) {
    for (;;) {
        iovec parts[2];
        int count = 0;
        if (headSent < head.size()) {
            parts[count++] = {head.data() + headSent, head.size() - headSent};
        }
        if (binarySent < binary.size()) {
            parts[count++] = {binary.data() + binarySent, binary.size() - binarySent};
        }
        if (count == 0) {
            return Progress::done;
        }
        // Never a send that blocks: on a blocking socket it would wait out the send time-out, and
        // awaitRoom would then wait it out once more.
        const int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
        ssize_t sent = 0;
        if (count == 1) {
            sent = ::send(descriptor, parts[0].iov_base, parts[0].iov_len, flags); // lighter than a vector
        } else {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = std::size_t(count);
            sent = ::sendmsg(descriptor, &message, flags);
        }
        if (sent > 0) {
            std::size_t fromHead = std::min(std::size_t(sent), head.size() - headSent);
            headSent += fromHead;
            binarySent += std::size_t(sent) - fromHead;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait) {
                return Progress::blocked;
            }
            if (!awaitRoom(descriptor)) {
                return Progress::failed; // the send time-out passed
            }
        } else {
            return Progress::failed; // a closed peer, or the send time-out of a waiting write
        }
    }
}

} // namespace obrisk
