#pragma once

#include "EmulatorGRPC/WireBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

// One received HTTP/2 frame; the type byte is kept exactly as it arrived.
struct HTTP2Frame {
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    WireBytes payload;

    bool operator==(const HTTP2Frame&) const = default;
};

// The byte level of the emulator client: cleartext HTTP/2 with prior knowledge,
// literal-only header blocks and nothing the client never needs.
struct HTTP2 {
    enum class Kind : std::uint8_t {
        data = 0x00,
        headers = 0x01,
        rstStream = 0x03,
        settings = 0x04,
        ping = 0x06,
        goaway = 0x07,
        windowUpdate = 0x08,
    };
    using Frame = HTTP2Frame;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    static constexpr std::uint8_t flagEndStream = 0x01;
    static constexpr std::uint8_t flagAck = 0x01;
    static constexpr std::uint8_t flagEndHeaders = 0x04;
    static constexpr std::uint8_t flagPadded = 0x08;
    static constexpr std::size_t headerSize = 9;
    // The SETTINGS_MAX_FRAME_SIZE the client advertises: large frames let a big reply arrive in a
    // few frames that the reader receives straight into the message they carry.
    static constexpr std::size_t maxFrameSize = std::size_t{1} << 22;

    // "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
    static const WireBytes& preface();

    static WireBytes encode(Kind kind, std::uint8_t flags, std::uint32_t stream,
                            std::span<const std::uint8_t> payload = {});
    // The bytes that head a frame of `length` payload bytes, for writers that send the payload
    // from where it lies.
    static std::array<std::uint8_t, headerSize> header(Kind kind, std::uint8_t flags, std::uint32_t stream,
                                                       std::size_t length);
    // Appends one frame to out, for writers that batch several frames in one buffer.
    static void encodeInto(WireBytes& out, Kind kind, std::uint8_t flags, std::uint32_t stream,
                           std::span<const std::uint8_t> payload = {});

    // Takes the whole frames from the front of buffer and leaves an incomplete one in it;
    // nothing when a frame announces more than maxFrameSize bytes.
    static std::optional<std::vector<Frame>> takeFrames(WireBytes& buffer);

    // The data of a DATA frame without its padding; nothing when the pad length does not fit.
    static std::optional<WireBytes> dataPayload(const Frame& frame);
    // The same bytes as a view into the frame, for readers that need no copy.
    static std::optional<std::span<const std::uint8_t>> dataView(const Frame& frame);

    // The last SETTINGS_INITIAL_WINDOW_SIZE in a SETTINGS payload.
    static std::optional<std::uint32_t> initialWindow(std::span<const std::uint8_t> payload);
    // The last SETTINGS_MAX_FRAME_SIZE in a SETTINGS payload.
    static std::optional<std::uint32_t> maxFrame(std::span<const std::uint8_t> payload);

    static std::optional<std::uint32_t> windowIncrement(std::span<const std::uint8_t> payload);

    // A header block of literal fields without indexing, no Huffman coding.
    static WireBytes literalHeaders(const Headers& headers);

    static std::array<std::uint8_t, 4> bigEndian(std::uint32_t value);
};

// The incoming gRPC length-prefixed messages of one stream.
class GRPCMessageBuffer {
public:
    static constexpr std::size_t maxMessage = 16 * 1024 * 1024;
    // What a message's storage starts at (or its length, when shorter); from there it grows as its
    // bytes arrive, to `growth` times what has arrived. Four, not two: each growth copies what has
    // arrived, and doubling copied a screenshot's megabytes more than once over.
    static constexpr std::size_t firstRoom = 64 * 1024;
    static constexpr std::size_t growth = 4;

    // The message behind its 5-byte gRPC prefix (uncompressed).
    static WireBytes frame(std::span<const std::uint8_t> message);

    // Every whole message completed by these bytes, in order; nothing on a framing error
    // (compressed flag set, or a message above 16 MiB), after which the buffer is not used again.
    std::optional<std::vector<ReceivedBytes>> append(std::span<const std::uint8_t> bytes);

    // The rest of the room in the message being filled, for a reader that receives straight into
    // it; empty until a message's prefix has arrived. When less than `wanted` is left (and more is
    // still to come) the room grows first, though never past `growth` times what has arrived, or
    // firstRoom.
    std::span<std::uint8_t> room(std::size_t wanted);
    // Counts `count` bytes written at the front of room(); the message when they complete it.
    std::optional<ReceivedBytes> filled(std::size_t count);

    // Bytes received that do not yet make a whole message.
    std::size_t pendingSize() const { return prefix_.size() + filled_; }
    // Bytes held for the message being filled, received or not.
    std::size_t heldSize() const { return message_.size(); }

private:
    // Grows the message to hold at least `atLeast` bytes, by `growth` and never past its length.
    void grow(std::size_t atLeast);

    // The prefix of the next message while fewer than 5 of its bytes have arrived.
    WireBytes prefix_;
    // The message being filled. Its storage grows with the bytes that arrive, so that a peer
    // announcing large messages it never sends costs little; it ends at the announced length, so
    // that a whole message is handed on without a copy. filled_ bytes of it have arrived and
    // missing_ are still to come.
    ReceivedBytes message_;
    std::size_t filled_ = 0;
    std::size_t missing_ = 0;
    bool inMessage_ = false;
};

} // namespace obrisk
