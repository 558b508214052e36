#pragma once

#include "EmulatorGRPC/WireBytes.h"

#include <algorithm>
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
// request bytes that wait for credit. Confined to the connection's writer thread: no lock.
class OutboundFlow {
public:
    static constexpr std::int64_t defaultWindow = 65535;
    static constexpr std::int64_t maxWindow = 2147483647;
    // A DATA frame carries at most the server's SETTINGS_MAX_FRAME_SIZE (16 KiB until it says
    // otherwise) and never more than largestChunk, so streams still take turns often.
    static constexpr std::size_t defaultChunk = 16384;
    static constexpr std::size_t largestChunk = 1024 * 1024;

    // One DATA frame's worth of a stream's bytes: a view into the queued message, which `source`
    // keeps alive, so a writer sends it from where it lies.
    struct Chunk {
        std::uint32_t stream = 0;
        std::span<const std::uint8_t> payload;
        bool endStream = false;
        std::shared_ptr<const WireBytes> source;

        bool operator==(const Chunk& other) const {
            return stream == other.stream && endStream == other.endStream &&
                   std::equal(payload.begin(), payload.end(), other.payload.begin(), other.payload.end());
        }
    };

    // Gives the stream the current initial window, replacing any earlier entry.
    void registerStream(std::uint32_t stream);

    // Queues bytes for a registered stream and answers what may go out now; bytes for an
    // unknown stream are dropped.
    std::vector<Chunk> send(WireBytes bytes, std::uint32_t stream, bool endStream);
    // The same for bytes the caller shares: they are held, not copied, until their last frame.
    std::vector<Chunk> sendShared(std::shared_ptr<const WireBytes> bytes, std::uint32_t stream,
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
        std::shared_ptr<const WireBytes> bytes;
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
