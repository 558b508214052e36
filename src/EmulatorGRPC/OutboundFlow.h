#pragma once

#include "EmulatorGRPC/OutboundMessage.h"
#include "EmulatorGRPC/WireBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace obrisk {

// The client's view of the server's send windows (connection and per stream) and the
// request bytes that wait for credit. Confined to the connection writer's turn: no lock.
class OutboundFlow {
public:
    static constexpr std::int64_t defaultWindow = 65535;
    static constexpr std::int64_t maxWindow = 2147483647;
    // A DATA frame carries at most the server's SETTINGS_MAX_FRAME_SIZE (16 KiB until it says
    // otherwise) and never more than largestChunk, so streams still take turns often.
    static constexpr std::size_t defaultChunk = 16384;
    static constexpr std::size_t largestChunk = 1024 * 1024;

    // One DATA frame's worth of a stream's bytes: views into the queued message, which `source`
    // keeps alive, so a writer sends it from where it lies. A frame that crosses from the message's
    // head into its body carries both runs; otherwise the second is empty.
    struct Chunk {
        std::uint32_t stream = 0;
        std::array<std::span<const std::uint8_t>, 2> payload;
        bool endStream = false;
        std::shared_ptr<const OutboundMessage> source;

        std::size_t size() const { return payload[0].size() + payload[1].size(); }
    };

    // Gives the stream the current initial window, replacing any earlier entry.
    void registerStream(std::uint32_t stream);

    // Queues bytes for a registered stream and answers what may go out now; bytes for an
    // unknown stream are dropped.
    std::vector<Chunk> send(WireBytes bytes, std::uint32_t stream, bool endStream);
    // The same for a message whose body the caller shares: it is held, not copied, until its last
    // frame, and its frames run on from head into body as if it lay in one block.
    std::vector<Chunk> sendShared(std::shared_ptr<const OutboundMessage> message, std::uint32_t stream,
                                  bool endStream);

    // Applies a new SETTINGS_INITIAL_WINDOW_SIZE to every registered stream.
    std::vector<Chunk> initialWindow(std::uint32_t value);

    // Applies a new SETTINGS_MAX_FRAME_SIZE to the frames released from now on.
    void maxFrameSize(std::uint32_t value);

    // Applies a WINDOW_UPDATE (stream 0 = connection); windows saturate at 2^31 - 1.
    std::vector<Chunk> windowUpdate(std::uint32_t stream, std::uint32_t increment);

    // Forgets the stream: its window, its queued bytes and its turn.
    void close(std::uint32_t stream);

    std::int64_t connectionWindow() const { return connection_; }
    std::optional<std::int64_t> streamWindow(std::uint32_t stream) const;
    std::size_t queuedBytes(std::uint32_t stream) const;

private:
    struct Pending {
        std::shared_ptr<const OutboundMessage> message;
        std::size_t offset = 0; // bytes already sent from the front
        bool endStream = false;
    };

    std::vector<Chunk> drain();
    std::optional<Chunk> next(std::uint32_t stream);

    std::int64_t connection_ = defaultWindow;
    std::int64_t initialStream_ = defaultWindow;
    std::size_t chunk_ = defaultChunk;
    std::unordered_map<std::uint32_t, std::int64_t> windows_;
    std::unordered_map<std::uint32_t, std::deque<Pending>> queues_;
    std::vector<std::uint32_t> order_;
};

} // namespace obrisk
