#include "EmulatorGRPC/HTTP2Frames.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace obrisk {

namespace {

void appendBigEndian(WireBytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t readBigEndian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// An HPACK string literal: 7-bit prefix length, Huffman bit clear.
void appendStringLiteral(WireBytes& out, std::string_view text) {
    std::size_t length = text.size();
    if (length < 127) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(0x7F);
        length -= 127;
        while (length >= 128) {
            out.push_back(static_cast<std::uint8_t>((length & 0x7F) | 0x80));
            length >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(length));
    }
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

const WireBytes& HTTP2::preface() {
    static const WireBytes bytes = [] {
        constexpr std::string_view text = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
        return WireBytes(text.begin(), text.end());
    }();
    return bytes;
}

void HTTP2::encodeInto(WireBytes& out, Kind kind, std::uint8_t flags, std::uint32_t stream,
                       std::span<const std::uint8_t> payload) {
    auto length = static_cast<std::uint32_t>(payload.size());
    // Grow geometrically: writers append many frames to one buffer.
    auto needed = out.size() + headerSize + payload.size();
    if (needed > out.capacity()) {
        out.reserve(std::max(needed, 2 * out.capacity()));
    }
    auto head = header(kind, flags, stream, length);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), payload.begin(), payload.end());
}

std::array<std::uint8_t, HTTP2::headerSize> HTTP2::header(Kind kind, std::uint8_t flags, std::uint32_t stream,
                                                          std::size_t length) {
    auto id = stream & 0x7FFF'FFFFu;
    return {static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(kind),
            flags,
            static_cast<std::uint8_t>(id >> 24),
            static_cast<std::uint8_t>(id >> 16),
            static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id)};
}

WireBytes HTTP2::encode(Kind kind, std::uint8_t flags, std::uint32_t stream,
                        std::span<const std::uint8_t> payload) {
    WireBytes out;
    encodeInto(out, kind, flags, stream, payload);
    return out;
}

std::optional<std::vector<HTTP2::Frame>> HTTP2::takeFrames(WireBytes& buffer) {
    std::vector<Frame> frames;
    std::size_t position = 0;
    while (buffer.size() - position >= headerSize) {
        const std::uint8_t* header = buffer.data() + position;
        std::size_t length = std::size_t{header[0]} << 16 | std::size_t{header[1]} << 8 | header[2];
        if (length > maxFrameSize) {
            return std::nullopt;
        }
        if (buffer.size() - position < headerSize + length) {
            break;
        }
        Frame frame;
        frame.kind = header[3];
        frame.flags = header[4];
        frame.stream = readBigEndian(header + 5) & 0x7FFF'FFFFu;
        // memcpy rather than a range copy: sanitizer builds move ranges byte by byte.
        frame.payload.resize(length);
        if (length > 0) {
            std::memcpy(frame.payload.data(), header + headerSize, length);
        }
        frames.push_back(std::move(frame));
        position += headerSize + length;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(position));
    return frames;
}

std::optional<std::span<const std::uint8_t>> HTTP2::dataView(const Frame& frame) {
    std::span<const std::uint8_t> payload = frame.payload;
    if ((frame.flags & flagPadded) == 0) {
        return payload;
    }
    if (payload.empty()) {
        return std::nullopt;
    }
    std::size_t pad = payload[0];
    if (pad >= payload.size()) {
        return std::nullopt;
    }
    return payload.subspan(1, payload.size() - 1 - pad);
}

std::optional<WireBytes> HTTP2::dataPayload(const Frame& frame) {
    auto view = dataView(frame);
    if (!view) {
        return std::nullopt;
    }
    return WireBytes(view->begin(), view->end());
}

namespace {

std::optional<std::uint32_t> lastSetting(std::span<const std::uint8_t> payload, std::uint16_t wanted) {
    std::optional<std::uint32_t> value;
    for (std::size_t i = 0; i + 6 <= payload.size(); i += 6) {
        auto identifier = static_cast<std::uint16_t>(payload[i] << 8 | payload[i + 1]);
        if (identifier == wanted) {
            value = readBigEndian(payload.data() + i + 2);
        }
    }
    return value;
}

} // namespace

std::optional<std::uint32_t> HTTP2::initialWindow(std::span<const std::uint8_t> payload) {
    return lastSetting(payload, 0x0004);
}

std::optional<std::uint32_t> HTTP2::maxFrame(std::span<const std::uint8_t> payload) {
    return lastSetting(payload, 0x0005);
}

std::optional<std::uint32_t> HTTP2::windowIncrement(std::span<const std::uint8_t> payload) {
    if (payload.size() != 4) {
        return std::nullopt;
    }
    return readBigEndian(payload.data()) & 0x7FFF'FFFFu;
}

WireBytes HTTP2::literalHeaders(const Headers& headers) {
    WireBytes out;
    for (const auto& [name, value] : headers) {
        out.push_back(0x00);
        appendStringLiteral(out, name);
        appendStringLiteral(out, value);
    }
    return out;
}

std::array<std::uint8_t, 4> HTTP2::bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

WireBytes GRPCMessageBuffer::frame(std::span<const std::uint8_t> message) {
    WireBytes out;
    out.reserve(5 + message.size());
    out.push_back(0);
    appendBigEndian(out, static_cast<std::uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

std::optional<std::vector<ReceivedBytes>> GRPCMessageBuffer::append(std::span<const std::uint8_t> bytes) {
    std::vector<ReceivedBytes> messages;
    while (!bytes.empty()) {
        if (!inMessage_) {
            auto take = std::min(std::size_t{5} - prefix_.size(), bytes.size());
            prefix_.insert(prefix_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (prefix_.size() < 5) {
                break;
            }
            if (prefix_[0] != 0) {
                return std::nullopt;
            }
            std::size_t length = readBigEndian(prefix_.data() + 1);
            if (length > maxMessage) {
                return std::nullopt;
            }
            prefix_.clear();
            message_ = ReceivedBytes();
            filled_ = 0;
            missing_ = length;
            inMessage_ = true;
            grow(0);
        }
        auto take = std::min(missing_, bytes.size());
        if (message_.size() - filled_ < take) {
            grow(filled_ + take);
        }
        if (take > 0) {
            std::memcpy(message_.data() + filled_, bytes.data(), take);
        }
        bytes = bytes.subspan(take);
        if (auto message = filled(take)) {
            messages.push_back(std::move(*message));
        }
    }
    return messages;
}

std::span<std::uint8_t> GRPCMessageBuffer::room(std::size_t wanted) {
    if (!inMessage_) {
        return {};
    }
    if (message_.size() - filled_ < std::min(wanted, missing_)) {
        grow(0);
    }
    return std::span<std::uint8_t>(message_).subspan(filled_);
}

void GRPCMessageBuffer::grow(std::size_t atLeast) {
    const std::size_t length = filled_ + missing_;
    const std::size_t size = std::min(length, std::max({atLeast, growth * filled_, firstRoom}));
    if (size <= message_.size()) {
        return;
    }
    // Left unset beyond what has arrived: the socket writes every byte before anyone reads one.
    ReceivedBytes larger;
    larger.resize(size);
    if (filled_ > 0) {
        std::memcpy(larger.data(), message_.data(), filled_);
    }
    message_ = std::move(larger);
}

std::optional<ReceivedBytes> GRPCMessageBuffer::filled(std::size_t count) {
    count = std::min(count, message_.size() - filled_);
    filled_ += count;
    missing_ -= count;
    if (!inMessage_ || missing_ > 0) {
        return std::nullopt;
    }
    inMessage_ = false;
    filled_ = 0;
    return std::exchange(message_, ReceivedBytes());
}

} // namespace obrisk
