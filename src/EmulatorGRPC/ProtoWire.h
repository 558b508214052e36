#pragma once

#include "EmulatorGRPC/WireBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace obrisk {

// A minimal reader of the protobuf wire format: varints, 64-bit fields and
// length-delimited fields; 32-bit fields are skipped, groups end the reading.
class ProtoReader {
public:
    struct Value {
        enum class Kind { varint, bytes, fixed64 };
        Kind kind = Kind::varint;
        std::uint64_t number = 0; // varint and fixed64
        std::span<const std::uint8_t> bytes; // bytes: a view into the message

        bool isVarint() const { return kind == Kind::varint; }
        bool isBytes() const { return kind == Kind::bytes; }
        bool isFixed64() const { return kind == Kind::fixed64; }
    };
    struct Field {
        std::int64_t field = 0;
        Value value;
    };

    explicit ProtoReader(std::span<const std::uint8_t> message) : bytes_(message) { }

    // The next field, or nothing at the end of the message or at bytes that cannot be read;
    // either way the reading of this message ends there.
    std::optional<Field> next();
    // Whether every byte has been read as fields: after next() gave nothing, the message was whole.
    bool atEnd() const { return !broken_ && position_ == bytes_.size(); }

private:
    std::optional<std::uint64_t> readVarint();
    bool skip(std::size_t count);
    std::nullopt_t broken();

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool broken_ = false;
};

// A minimal writer of the protobuf wire format. Builders decide which defaults they omit.
class ProtoWriter {
public:
    // Omitted when the text is empty (the proto3 default).
    void string(std::uint32_t field, std::string_view text);
    // Always written, also when empty.
    void bytes(std::uint32_t field, std::span<const std::uint8_t> value);
    // The tag and length of a length-delimited field of `length` bytes, for a sender that sends
    // those bytes from where they lie, right after these. Always written.
    void fieldHead(std::uint32_t field, std::size_t length);
    // Always written.
    void varint(std::uint32_t field, std::uint64_t value);
    // A signed 32-bit value widened with its sign: a negative value takes ten bytes. Always written.
    void int32(std::uint32_t field, std::int32_t value);
    // The IEEE-754 bits little-endian. Always written.
    void float64(std::uint32_t field, double value);

    const WireBytes& data() const { return bytes_; }
    WireBytes take() { return std::move(bytes_); }

    static void appendVarint(WireBytes& out, std::uint64_t value);

private:
    WireBytes bytes_;
};

} // namespace obrisk
