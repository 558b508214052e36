/*
 * Turns the transport's packets and the shell service's frames into bytes and back, with
 * adbPutWord and adbWord fixing the byte order for both. A reader gives the header to
 * payloadLength first, reads that many bytes, then passes both to decode, which checks nothing
 * itself.
 */
#include "AdbWire.h"

namespace obrisk::testbed {

void adbPutWord(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// Goes from the highest byte down: 01 02 00 00 gives 0x0201, or 513. The caller makes sure that
// four bytes follow `offset`.
std::uint32_t adbWord(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string AdbPacket::encode() const {
    std::uint32_t sum = 0;
    for (char byte : payload) {
        // Without the cast, bytes above 0x7f could count as negative where char is signed.
        sum += static_cast<std::uint8_t>(byte);
    }
    std::string out;
    out.reserve(headerSize + payload.size());
    adbPutWord(out, command);
    adbPutWord(out, arg0);
    adbPutWord(out, arg1);
    adbPutWord(out, static_cast<std::uint32_t>(payload.size()));
    adbPutWord(out, sum);
    adbPutWord(out, command ^ 0xffffffffu);
    out += payload;
    return out;
}

std::optional<std::uint32_t> AdbPacket::payloadLength(std::string_view header) {
    if (header.size() < headerSize || (adbWord(header, 0) ^ 0xffffffffu) != adbWord(header, 20)) {
        return std::nullopt;
    }
    std::uint32_t length = adbWord(header, 12);
    // The host's connect packet may carry up to a megabyte of banner in newer bridges.
    if (length > 1024 * 1024) {
        return std::nullopt;
    }
    return length;
}

AdbPacket AdbPacket::decode(std::string_view header, std::string payload) {
    return {adbWord(header, 0), adbWord(header, 4), adbWord(header, 8), std::move(payload)};
}

std::string AdbShellPacket::encode(std::uint8_t id, std::string_view data) {
    std::string out(1, static_cast<char>(id));
    adbPutWord(out, static_cast<std::uint32_t>(data.size()));
    out.append(data);
    return out;
}

std::vector<std::pair<std::uint8_t, std::string>> AdbShellPacket::take(std::string& buffer) {
    std::vector<std::pair<std::uint8_t, std::string>> packets;
    std::size_t at = 0;
    while (buffer.size() - at >= 5) {
        std::uint32_t length = adbWord(buffer, at + 1);
        // An incomplete packet stays in the buffer for a later call. With a length of 3, eight
        // bytes must be there: the id, four of length and three of data.
        if (buffer.size() - at - 5 < length) {
            break;
        }
        packets.emplace_back(static_cast<std::uint8_t>(buffer[at]), buffer.substr(at + 5, length));
        at += 5 + length;
    }
    buffer.erase(0, at);
    return packets;
}

} // namespace obrisk::testbed
