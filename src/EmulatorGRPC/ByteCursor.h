#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace obrisk {

// Reads fixed-width integers and counted texts from a byte range without ever
// reading past its end: every read answers nothing once the bytes run out.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) { }

    std::size_t remaining() const { return bytes_.size() - position_; }
    std::size_t position() const { return position_; }

    std::optional<std::uint8_t> u8();
    std::optional<std::uint16_t> u16be();
    std::optional<std::uint32_t> u32be();
    std::optional<std::int32_t> i32be();
    std::optional<std::uint32_t> u32le();
    std::optional<std::span<const std::uint8_t>> take(std::size_t count);
    // A 16-bit big-endian byte count followed by that many bytes, decoded as
    // UTF-8 with replacement characters.
    std::optional<std::string> text16be();

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace obrisk
