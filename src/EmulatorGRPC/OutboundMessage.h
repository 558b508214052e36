#pragma once

#include "EmulatorGRPC/WireBytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace obrisk {

// A request message sent from where its bytes lie: a few bytes of its own (a field's tag and
// length) ahead of bytes it shares with their owner (the field's text), whom it keeps alive until
// the last of them has gone out. A paste of megabytes is neither copied nor given a fresh buffer.
struct OutboundMessage {
    WireBytes head;
    std::span<const std::uint8_t> body;
    std::shared_ptr<const void> owner; // keeps body's bytes alive

    // A whole encoded message (WireBytes, or a reply sent back as it came), shared as it is.
    template <class Bytes>
    static OutboundMessage sharing(std::shared_ptr<const Bytes> bytes) {
        std::span<const std::uint8_t> body(*bytes);
        return {{}, body, std::move(bytes)};
    }

    std::size_t size() const { return head.size() + body.size(); }

    // At most `count` bytes from `offset` on, as the one or two runs they lie in; the second is
    // empty when they lie in one.
    std::array<std::span<const std::uint8_t>, 2> runs(std::size_t offset, std::size_t count) const {
        std::span<const std::uint8_t> first, second;
        if (offset < head.size()) {
            first = std::span(head).subspan(offset, std::min(count, head.size() - offset));
            count -= first.size();
            offset = 0;
        } else {
            offset -= head.size();
        }
        if (count > 0) {
            auto taken = body.subspan(offset, std::min(count, body.size() - offset));
            (first.empty() ? first : second) = taken;
        }
        return {first, second};
    }
};

} // namespace obrisk
