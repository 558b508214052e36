#pragma once

// Bytes of the agent link: control frames in both directions, the video hello and packet headers.
// The app's side builds and parses with the functions here; the on-device agent uses the same
// layout constants and little-endian helpers so the two ends cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::AgentWire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t maxBody = 4096; // every control frame body, both directions
inline constexpr std::size_t frameHeaderSize = 3; // u8 type, u16 length
inline constexpr std::size_t helloSize = 24;
inline constexpr std::size_t packetHeaderSize = 28;
inline constexpr std::uint32_t maxPacketSize = 16u * 1024 * 1024;
inline constexpr std::uint16_t version = 2; // hello version and the ready line's number
inline constexpr char helloMagic[4] = {'O', 'B', 'R', 'V'};
inline constexpr std::uint16_t coordinateScale = 65535;

// Message types from the app to the agent.
enum class Type : std::uint8_t {
    touch = 1,
    scroll = 2,
    key = 3,
    text = 4,
    rotation = 5,
    maxSize = 6,
    keyframe = 7,
    ping = 8,
    clipboard = 9,
    shutdown = 10,
    bitrate = 11,
};

// Reply types from the agent to the app.
enum class Reply : std::uint8_t { pong = 128, clipboard = 129, error = 130, touchDone = 131 };

// Error kinds carried by an error reply.
enum class ErrorKind : std::uint16_t {
    sessionFailed = 1,
    injection = 2,
    clipboardRead = 3,
    maxSizeRefused = 4
};

inline constexpr std::uint32_t minBitrate = 250'000;
inline constexpr std::uint32_t maxBitrate = 50'000'000;

// Packet flags.
inline constexpr std::uint8_t flagConfig = 0x01;
inline constexpr std::uint8_t flagKeyFrame = 0x02;
inline constexpr std::uint8_t flagHello = 0x04;

enum class Codec : std::uint8_t { h264 = 1, hevc = 2 };
enum class TouchAction : std::uint8_t { down = 0, up = 1, move = 2, cancel = 3 };
enum class KeyAction : std::uint8_t { down = 0, up = 1 };

struct Hello {
    Codec codec = Codec::h264;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t rotation = 0;
    std::uint16_t maxFPS = 0;
    bool operator==(const Hello&) const = default;
};

struct PacketHeader {
    std::uint64_t ptsMicros = 0;
    std::uint64_t sentNanos = 0;
    std::uint32_t size = 0;
    std::uint32_t sequence = 0;
    std::uint8_t flags = 0;
    bool operator==(const PacketHeader&) const = default;
};

// Why a hello or packet header could not be read. `value` carries the version, codec byte or size
// read for the cases that have one.
class Failure : public std::exception {
public:
    enum class Case { badVersion, badCodec, oversized, badTimestamp, badMagic, truncated };
    Failure(Case which, std::uint64_t value = 0) : which_(which), value_(value) { }
    Case which() const { return which_; }
    std::uint64_t value() const { return value_; }
    const char* what() const noexcept override;
    bool operator==(const Failure& other) const { return which_ == other.which_ && value_ == other.value_; }

private:
    Case which_;
    std::uint64_t value_;
};

// Little-endian field access, shared by both ends.
void putU16(Bytes& out, std::uint16_t value);
void putU32(Bytes& out, std::uint32_t value);
void putU64(Bytes& out, std::uint64_t value);
std::uint16_t getU16(const std::uint8_t* p);
std::uint32_t getU32(const std::uint8_t* p);
std::uint64_t getU64(const std::uint8_t* p);

// A fraction of the view (0 = left/top, 1 = right/bottom) as the wire's u16 coordinate.
std::uint16_t scaleCoordinate(double fraction);

// Frames from the app.
const Bytes& requestKeyframe();
const Bytes& shutdown();
Bytes key(KeyAction action, std::uint32_t keycode, std::uint32_t meta);
Bytes keyBody(KeyAction action, std::uint32_t keycode, std::uint32_t meta);
Bytes touch(TouchAction action, std::uint8_t pointer, double x, double y);
Bytes scroll(double x, double y, std::int16_t dx, std::int16_t dy);
Bytes text(std::string_view text); // the longest prefix of whole characters that fits one frame
Bytes ping(std::uint64_t stamp);
Bytes bitrate(std::uint32_t bitsPerSecond);
Bytes maxSize(std::uint32_t longerEdge);

// `text` as UTF-8 pieces of at most maxBody bytes, never splitting a character; no empty piece.
std::vector<std::string> textPieces(std::string_view text);

Hello parseHello(std::span<const std::uint8_t> bytes);
PacketHeader parsePacketHeader(std::span<const std::uint8_t> bytes);

// The 24 hello bytes and 28 header bytes as written by the agent (no range checks here).
void appendHello(Bytes& out, const Hello& hello);
void appendPacketHeader(Bytes& out, const PacketHeader& header);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool validUtf8(std::span<const std::uint8_t> bytes);

} // namespace obrisk::AgentWire
