#pragma once

// Bytes on the three pipes of the iPhone bridge process. Standard input carries an optional route
// header and then messages in the agent-wire framing: every input of a person or an agent wrapped in
// a scoped frame (type 11) stamped with the stream generation it was aimed at, and one plain
// shutdown at the end. Standard output carries bridge frames: a kind byte, a u32 payload length and
// the payload (video, link events, reconnecting events). All integers are little-endian.
//
// Both ends build and read with the functions here: the app writes input and reads frames, the
// testbed's bridge reads input and writes frames, so neither can drift from the other.

#include "AgentWire/AgentWire.h"
#include "Devices/Contract/DeviceTarget.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk::IPhoneBridgeWire {

using Bytes = AgentWire::Bytes;

inline constexpr std::uint8_t scopedType = 11;
inline constexpr std::size_t scopedPrefix = 11; // type, u16 length, u64 generation
inline constexpr std::size_t maxWrappedBody = 8192;
inline constexpr std::size_t maxWrapped = AgentWire::frameHeaderSize + maxWrappedBody;
inline constexpr std::size_t frameHeaderSize = 5; // kind, u32 payload length
inline constexpr std::uint32_t maxPayload = 32u * 1024 * 1024;

// Key codes of the hardware buttons on the bridge's key message.
inline constexpr std::uint32_t homeCode = 0x40;
inline constexpr std::uint32_t lockCode = 0x30;
inline constexpr std::uint32_t volumeUpCode = 0xE9;
inline constexpr std::uint32_t volumeDownCode = 0xEA;
inline constexpr std::uint32_t sideButtonCode = 0x95;

// `message` (a complete agent-wire message: type, u16 body length, body) inside a scoped frame for
// `generation`. None when the message is shorter than 3 or longer than 8195 bytes, or when its own
// length field disagrees with its size: such an input is never sent.
std::optional<Bytes> scoped(std::span<const std::uint8_t> message, std::uint64_t generation);

// The key message of a hardware button (action 0, meta 0); none for the buttons an iPhone lacks.
std::optional<Bytes> button(HardwareButton which);
// A keyboard usage typed in the input view (action 0, meta 1).
Bytes keyboardUsage(std::uint32_t usage);
// The touch that lifts every finger: cancel, pointer 0, at 0,0.
Bytes cancelAll();

// --- Route header -------------------------------------------------------------------------------

// A Wi-Fi path to a paired phone as the bridge is told it. Host and host name are single words of
// printable text, so the header line can be read back unambiguously.
struct RouteHeader {
    std::string host;
    std::uint16_t port = 0;
    std::string hostName;
    Bytes record;
    bool operator==(const RouteHeader&) const = default;
};

inline constexpr std::size_t maxRouteField = 255;
inline constexpr std::size_t maxRouteRecord = 1024 * 1024;

// Whether `field` may stand in the header line: 1 to 255 bytes of valid UTF-8 with no space,
// control character or DEL.
bool routeFieldValid(std::string_view field);
// "direct <host> <port> <hostName> <record size>\n" and the record; none when a field is unfit or the
// record exceeds 1 MiB.
std::optional<Bytes> routeHeader(const RouteHeader& route);

// Reads a route header from the start of a standard-input stream, as the bytes arrive.
class RouteHeaderReader {
public:
    enum class State { incomplete, done, invalid };
    // Takes what it needs of `bytes` and answers how many it consumed.
    std::size_t feed(std::span<const std::uint8_t> bytes);
    State state() const { return state_; }
    const RouteHeader& route() const { return route_; }
    const std::string& error() const { return error_; }

private:
    bool parseLine();
    State state_ = State::incomplete;
    std::string line_;
    std::size_t recordSize_ = 0;
    RouteHeader route_;
    std::string error_;
};

// --- Input messages, as the bridge reads them -----------------------------------------------------

struct ScopedInput {
    std::uint64_t generation = 0;
    Bytes message; // the wrapped message, complete
};
struct ShutdownInput { };
struct OtherInput {
    std::uint8_t type = 0;
    Bytes body;
};
using Input = std::variant<ScopedInput, ShutdownInput, OtherInput>;

// Cuts standard input into messages. A scoped frame whose wrapped message breaks the framing rules
// ends the stream: a writer that follows the rules above never produces one.
class InputReader {
public:
    std::vector<Input> feed(std::span<const std::uint8_t> bytes);
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    Bytes pending_;
    bool failed_ = false;
    std::string error_;
};

// A touch or key message unpacked, for the bridge that delivers it.
struct TouchMessage {
    AgentWire::TouchAction action = AgentWire::TouchAction::down;
    std::uint8_t pointer = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};
struct KeyMessage {
    std::uint32_t code = 0;
    std::uint32_t meta = 0;
};
std::optional<TouchMessage> parseTouch(std::span<const std::uint8_t> message);
std::optional<KeyMessage> parseKey(std::span<const std::uint8_t> message);

// --- Bridge frames ----------------------------------------------------------------------------------

enum class FrameKind : std::uint8_t { video = 2, link = 3, reconnecting = 4 };

struct Frame {
    std::uint8_t kind = 0;
    Bytes payload;
};

void appendFrame(Bytes& out, std::uint8_t kind, std::span<const std::uint8_t> payload);
Bytes linkEvent(std::uint64_t generation, std::string_view link);
Bytes reconnectingEvent(std::uint64_t generation);

// Cuts standard output into frames. A payload length above 32 MiB ends the stream at once; the
// reader keeps no more than one frame's bytes.
class FrameReader {
public:
    std::vector<Frame> feed(std::span<const std::uint8_t> bytes);
    bool failed() const { return failed_; }
    // Bytes of an unfinished frame; at the end of the stream a non-zero count means it was cut short.
    std::size_t pending() const { return header_.size() + payload_.size(); }

private:
    Bytes header_;
    Bytes payload_;
    std::uint8_t kind_ = 0;
    std::uint32_t length_ = 0;
    bool inPayload_ = false;
    bool failed_ = false;
};

// A link or reconnecting event as read from a frame.
struct FrameEvent {
    enum class Kind { link, reconnecting };
    Kind kind = Kind::link;
    std::uint64_t generation = 0;
    std::string link; // "usb" or "network" for a link event
    bool operator==(const FrameEvent&) const = default;

    // None for other kinds, short payloads, generation 0, an unknown link name, or a reconnecting
    // payload of any size but 8.
    static std::optional<FrameEvent> parse(std::uint8_t kind, std::span<const std::uint8_t> payload);
};

// Accepts only events whose generation rises above every accepted one.
class EventGate {
public:
    bool accept(const FrameEvent& event);
    std::uint64_t generation() const { return generation_; }

private:
    std::uint64_t generation_ = 0;
};

} // namespace obrisk::IPhoneBridgeWire
