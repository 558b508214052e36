#pragma once

// The parameter sets and key-frame gate of an HEVC stream that arrives as Annex-B chunks, one
// picture per chunk. Parameter sets are kept by type as they come and stay until replaced; picture
// units pass only once all three sets are known and, after a start or a reset, a random-access
// picture has opened the stream.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace obrisk {

struct HEVCDecodeState {
    using Bytes = std::vector<std::uint8_t>;

    std::map<std::uint8_t, Bytes> sets; // NAL type -> the last unit of that type, without start code
    bool awaitingKeyframe = true;

    // The chunk's picture units as one Annex-B access unit, or none when it must not be decoded.
    std::optional<Bytes> consume(std::span<const std::uint8_t> chunk);
    // VPS, SPS and PPS behind 4-byte start codes; none while any is missing.
    std::optional<Bytes> configuration() const;

    static std::uint8_t nalType(std::span<const std::uint8_t> unit) { return (unit[0] >> 1) & 0x3F; }
};

} // namespace obrisk
