#pragma once

// The browser viewer's WebSocket wire format: the frames a browser sends (always masked, never
// fragmented, payloads up to 64 KiB), the frames the app sends (never masked) and the accept value
// of the opening handshake. One frame is one message in either direction.
//
//   std::vector<uint8_t> buffer = ...received bytes...;
//   auto frame = WebSocketFrames::decode(buffer);   // nullopt: not whole yet; throws Violation
//   auto bytes = WebSocketFrames::encode(WebSocketFrames::Opcode::text, payload);
//
// Light header.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

namespace WebSocketFrames {

enum class Opcode : std::uint8_t { text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

struct Frame {
    Opcode opcode = Opcode::text;
    std::vector<std::uint8_t> payload; // unmasked, at most maxPayload bytes

    bool operator==(const Frame&) const = default;
};

// The reasons a frame is refused; the only answer to any of them is closing the connection.
enum class Violation : std::uint8_t {
    unmasked,
    reservedBits,
    fragmented,
    tooLarge,
    unknownOpcode,
    oversizedControl
};

struct ViolationError : std::runtime_error {
    explicit ViolationError(Violation which);
    Violation violation;
};

inline constexpr std::size_t maxPayload = 65536;

// Takes one frame from the front of `buffer` and removes its bytes; nullopt (buffer untouched)
// while the frame is incomplete. A frame that breaks the rules throws ViolationError and leaves
// the buffer as it was.
std::optional<Frame> decode(std::vector<std::uint8_t>& buffer);

std::vector<std::uint8_t> encode(Opcode opcode, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode(Opcode opcode, std::string_view payload);

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

} // namespace WebSocketFrames

} // namespace obrisk
