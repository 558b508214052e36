/*
 * Splits received bytes into unmasked messages, wraps outgoing payloads in frames, and computes
 * the handshake's accept value. decode works on a buffer that the caller keeps and appends to: it
 * judges the header as soon as it can, waits for the rest, and takes the frame out only when it is
 * whole, so it can be called repeatedly until it returns nullopt. No state is kept between calls.
 */
#include "WebSocketFrames.h"

#include "Runtime/Text.h"

#include <openssl/sha.h>

namespace obrisk::WebSocketFrames {

ViolationError::ViolationError(Violation which)
    : std::runtime_error("WebSocket frame refused"), violation(which) { }

namespace {

// The caller checks first that from + count bytes are present. Bytes 0x01 0x00 give 256.
std::uint64_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[from + i];
    }
    return value;
}

bool isControl(Opcode opcode) {
    return opcode == Opcode::close || opcode == Opcode::ping || opcode == Opcode::pong;
}

} // namespace

std::optional<Frame> decode(std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < 2) {
        return std::nullopt;
    }
    const std::uint8_t b0 = buffer[0];
    const std::uint8_t b1 = buffer[1];
    // The first two bytes are judged before any length, so a frame that breaks the rules is
    // refused at once instead of being waited for.
    if (b0 & 0x70) {
        throw ViolationError(Violation::reservedBits);
    }
    // A clear top bit means more fragments follow; opcode 0 below is the continuation of such a
    // message.
    if (!(b0 & 0x80)) {
        throw ViolationError(Violation::fragmented);
    }
    Opcode opcode;
    switch (b0 & 0x0F) {
    case 0:
        throw ViolationError(Violation::fragmented);
    case 1:
    case 2:
    case 8:
    case 9:
    case 10:
        opcode = static_cast<Opcode>(b0 & 0x0F);
        break;
    default:
        throw ViolationError(Violation::unknownOpcode);
    }
    if (!(b1 & 0x80)) {
        throw ViolationError(Violation::unmasked);
    }
    const std::uint8_t shortLength = b1 & 0x7F;
    // Control frames have no extended length, so the markers 126 and 127 are refused here too.
    if (isControl(opcode) && shortLength > 125) {
        throw ViolationError(Violation::oversizedControl);
    }
    std::uint64_t length = shortLength;
    std::size_t header = 2;
    if (shortLength == 127) {
        if (buffer.size() < 10) {
            return std::nullopt;
        }
        length = bigEndian(buffer, 2, 8);
        header = 10;
    } else if (shortLength == 126) {
        if (buffer.size() < 4) {
            return std::nullopt;
        }
        length = bigEndian(buffer, 2, 2);
        header = 4;
    }
    // Checked before the sum below, so a huge 64-bit length can neither overflow it nor make the
    // caller buffer that much.
    if (length > maxPayload) {
        throw ViolationError(Violation::tooLarge);
    }
    // The 4 are the mask key: a 5-byte text needs 2 + 4 + 5 = 11 bytes.
    const std::size_t total = header + 4 + static_cast<std::size_t>(length);
    if (buffer.size() < total) {
        return std::nullopt;
    }
    Frame frame{opcode, std::vector<std::uint8_t>(buffer.begin() + header + 4, buffer.begin() + total)};
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
        frame.payload[i] ^= buffer[header + (i % 4)];
    }
    // Erased last because the loop above still reads the key from the buffer; bytes of a following
    // frame move to the front.
    buffer.erase(buffer.begin(), buffer.begin() + total);
    return frame;
}

std::vector<std::uint8_t> encode(Opcode opcode, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + 10);
    out.push_back(static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode)));
    const std::uint64_t length = payload.size();
    if (length <= 125) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFFFF) {
        // A length of 300 is written as 126, 1, 44.
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        out.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(length >> shift));
        }
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> encode(Opcode opcode, std::string_view payload) {
    return encode(opcode, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

std::string acceptKey(std::string_view key) {
    std::string joined(key);
    joined += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    // The raw 20 digest bytes go into base64, not their hex form.
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    return text::base64(std::span<const std::uint8_t>(digest, sizeof digest));
}

} // namespace obrisk::WebSocketFrames
