#include "Platform/Media/EncodedSample.h"

#include <optional>
#include <utility>

namespace obrisk::nal {

std::vector<std::uint8_t> lengthPrefixed(const std::uint8_t* bytes, std::size_t size) {
    // Positions of the units' first bytes, each just after a start code.
    std::vector<std::pair<std::size_t, std::size_t>> units; // (first byte, start of the next code)
    std::size_t i = 0;
    std::optional<std::size_t> begin;
    while (i + 3 <= size) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            std::size_t codeStart = (i > 0 && bytes[i - 1] == 0) ? i - 1 : i;
            if (begin) {
                units.emplace_back(*begin, codeStart);
            }
            i += 3;
            begin = i;
            continue;
        }
        ++i;
    }
    if (begin) {
        units.emplace_back(*begin, size);
    }
    std::vector<std::uint8_t> out;
    out.reserve(size + 4 * units.size());
    for (auto [first, end] : units) {
        // Trailing zero bytes belong to no unit.
        while (end > first && bytes[end - 1] == 0) {
            --end;
        }
        auto length = static_cast<std::uint32_t>(end - first);
        if (length == 0) {
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(length >> 24));
        out.push_back(static_cast<std::uint8_t>(length >> 16));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), bytes + first, bytes + end);
    }
    return out;
}

std::vector<std::uint8_t> annexB(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    std::size_t offset = 0;
    while (offset + 4 <= data.size()) {
        std::size_t length = (std::size_t{data[offset]} << 24) | (std::size_t{data[offset + 1]} << 16) |
                             (std::size_t{data[offset + 2]} << 8) | std::size_t{data[offset + 3]};
        offset += 4;
        if (length == 0 || length > data.size() - offset) {
            break;
        }
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                   data.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    }
    return out;
}

} // namespace obrisk::nal
