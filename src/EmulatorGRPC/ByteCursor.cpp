#include "EmulatorGRPC/ByteCursor.h"

#include "EmulatorGRPC/TextScan.h"

namespace obrisk {

std::optional<std::span<const std::uint8_t>> ByteCursor::take(std::size_t count) {
    if (remaining() < count) {
        return std::nullopt;
    }
    auto piece = bytes_.subspan(position_, count);
    position_ += count;
    return piece;
}

std::optional<std::uint8_t> ByteCursor::u8() {
    auto b = take(1);
    if (!b) {
        return std::nullopt;
    }
    return (*b)[0];
}

std::optional<std::uint16_t> ByteCursor::u16be() {
    auto b = take(2);
    if (!b) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>((*b)[0] << 8 | (*b)[1]);
}

std::optional<std::uint32_t> ByteCursor::u32be() {
    auto b = take(4);
    if (!b) {
        return std::nullopt;
    }
    return std::uint32_t{(*b)[0]} << 24 | std::uint32_t{(*b)[1]} << 16 | std::uint32_t{(*b)[2]} << 8 |
           std::uint32_t{(*b)[3]};
}

std::optional<std::int32_t> ByteCursor::i32be() {
    auto v = u32be();
    if (!v) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

std::optional<std::uint32_t> ByteCursor::u32le() {
    auto b = take(4);
    if (!b) {
        return std::nullopt;
    }
    return std::uint32_t{(*b)[3]} << 24 | std::uint32_t{(*b)[2]} << 16 | std::uint32_t{(*b)[1]} << 8 |
           std::uint32_t{(*b)[0]};
}

std::optional<std::string> ByteCursor::text16be() {
    auto count = u16be();
    if (!count) {
        return std::nullopt;
    }
    auto bytes = take(*count);
    if (!bytes) {
        return std::nullopt;
    }
    return textscan::decodeUTF8Lossy(*bytes);
}

} // namespace obrisk
