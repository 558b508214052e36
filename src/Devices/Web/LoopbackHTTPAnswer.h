#pragma once

// The incremental reader of a small HTTP/1.1 answer: given the bytes received so far and whether the
// peer has finished, says whether the answer is whole, needs more, or can never be one. A body is
// measured by its Content-Length; without one it ends only when the peer closes (DevTools servers
// keep the connection open, so they always send the length).

#include <cstdint>
#include <string>
#include <string_view>

namespace obrisk {

struct LoopbackHTTPAnswer {
    enum class State : std::uint8_t { complete, incomplete, malformed };
    State state = State::incomplete;
    std::int64_t status = 0; // when complete
    std::string body; // when complete

    static LoopbackHTTPAnswer parse(std::string_view received, bool closed);
};

} // namespace obrisk
