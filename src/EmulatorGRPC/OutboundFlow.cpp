/*
 * Splits queued messages into DATA-sized chunks and releases them as flow-control credit allows. A
 * stream must be registered before it can send. Sending, a window update and a new initial window
 * all end in the same drain, which serves the waiting streams in turn and returns the chunks to
 * write. Credit is deducted at release, so the caller has to write what it is given, in the order
 * given.
 */
#include "EmulatorGRPC/OutboundFlow.h"

#include <algorithm>

namespace obrisk {

void OutboundFlow::registerStream(std::uint32_t stream) {
    windows_[stream] = initialStream_;
}

std::vector<OutboundFlow::Chunk> OutboundFlow::send(WireBytes bytes, std::uint32_t stream, bool endStream) {
    return sendShared(std::make_shared<const OutboundMessage>(OutboundMessage{std::move(bytes), {}, nullptr}),
                      stream, endStream);
}

std::vector<OutboundFlow::Chunk> OutboundFlow::sendShared(std::shared_ptr<const OutboundMessage> message,
                                                          std::uint32_t stream, bool endStream) {
    if (!windows_.contains(stream)) {
        return {};
    }
    queues_[stream].push_back(Pending{std::move(message), 0, endStream});
    // A stream stands in the order at most once, however many messages it has queued, so it gets
    // one chunk per pass.
    if (std::find(order_.begin(), order_.end(), stream) == order_.end()) {
        order_.push_back(stream);
    }
    return drain();
}

std::vector<OutboundFlow::Chunk> OutboundFlow::initialWindow(std::uint32_t value) {
    // Windows move by the difference, keeping what was already spent, and may go negative. If 5535
    // is left of 65535 and the new value is 16384, the window becomes -43616 and the stream waits
    // until updates lift it above zero. The connection window is not touched.
    auto delta = static_cast<std::int64_t>(value) - initialStream_;
    initialStream_ = value;
    for (auto& [stream, window] : windows_) {
        window += delta;
    }
    return drain();
}

void OutboundFlow::maxFrameSize(std::uint32_t value) {
    chunk_ = std::clamp<std::size_t>(value, defaultChunk, largestChunk);
}

std::vector<OutboundFlow::Chunk> OutboundFlow::windowUpdate(std::uint32_t stream, std::uint32_t increment) {
    if (stream == 0) {
        connection_ = std::min(connection_ + increment, maxWindow);
        return drain();
    }
    auto window = windows_.find(stream);
    if (window == windows_.end()) {
        return {};
    }
    window->second = std::min(window->second + increment, maxWindow);
    return drain();
}

void OutboundFlow::close(std::uint32_t stream) {
    windows_.erase(stream);
    queues_.erase(stream);
    std::erase(order_, stream);
}

std::optional<std::int64_t> OutboundFlow::streamWindow(std::uint32_t stream) const {
    auto window = windows_.find(stream);
    if (window == windows_.end()) {
        return std::nullopt;
    }
    return window->second;
}

std::size_t OutboundFlow::queuedBytes(std::uint32_t stream) const {
    auto queue = queues_.find(stream);
    if (queue == queues_.end()) {
        return 0;
    }
    std::size_t total = 0;
    for (const auto& pending : queue->second) {
        total += pending.message->size() - pending.offset;
    }
    return total;
}

std::optional<OutboundFlow::Chunk> OutboundFlow::next(std::uint32_t stream) {
    auto queue = queues_.find(stream);
    auto window = windows_.find(stream);
    if (queue == queues_.end() || queue->second.empty() || window == windows_.end()) {
        return std::nullopt;
    }
    Pending& item = queue->second.front();
    auto left = static_cast<std::int64_t>(item.message->size() - item.offset);
    // With 100000 bytes left, both windows at 65535 and 16384-byte chunks, successive calls
    // release 16384 three times, then 16383; the other 34465 bytes wait for credit.
    auto amount = std::min({left, window->second, connection_, static_cast<std::int64_t>(chunk_)});
    // An empty message passes even without credit, so a bare end of stream is never held back.
    if (amount <= 0 && left > 0) {
        return std::nullopt;
    }
    // For an empty message a negative window would make the amount negative and add credit below.
    amount = std::max<std::int64_t>(amount, 0);
    Chunk chunk;
    chunk.stream = stream;
    chunk.payload = item.message->runs(item.offset, static_cast<std::size_t>(amount));
    chunk.source = item.message;
    connection_ -= amount;
    window->second -= amount;
    item.offset += static_cast<std::size_t>(amount);
    // The end flag is read before the pop, which destroys the item; only a message's last chunk
    // can carry it.
    if (item.offset == item.message->size()) {
        chunk.endStream = item.endStream;
        queue->second.pop_front();
    }
    return chunk;
}

std::vector<OutboundFlow::Chunk> OutboundFlow::drain() {
    std::vector<Chunk> released;
    bool progressed = true;
    while (progressed) {
        progressed = false;
        // Each pass takes at most one chunk per stream: with three chunks waiting on A and one on
        // B, the result is A, B, A, A.
        auto pass = order_;
        for (auto stream : pass) {
            if (auto chunk = next(stream)) {
                released.push_back(std::move(*chunk));
                progressed = true;
            }
        }
        // Streams with nothing queued lose their turn; those blocked on credit keep it for the
        // next update.
        std::erase_if(order_, [&](std::uint32_t stream) {
            auto queue = queues_.find(stream);
            return queue == queues_.end() || queue->second.empty();
        });
    }
    return released;
}

} // namespace obrisk
