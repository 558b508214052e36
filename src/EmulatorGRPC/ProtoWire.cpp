/*
 * Reads and writes protobuf fields, each a varint key (field number times eight plus wire type)
 * followed by its value. The reader walks forward over a borrowed span and stops for good at the
 * first malformed field. The writer appends to one buffer, and its fields are made of the same
 * varint routine.
 */
#include "EmulatorGRPC/ProtoWire.h"

#include <bit>
#include <cstring>

namespace obrisk {

// Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300. A tenth byte that
// still has its high bit set makes the number unreadable.
std::optional<std::uint64_t> ProtoReader::readVarint() {
    std::uint64_t value = 0;
    for (int index = 0; index < 10; ++index) {
        if (position_ >= bytes_.size()) {
            return std::nullopt;
        }
        std::uint8_t byte = bytes_[position_++];
        // Bits above 63 fall away: the shift of the tenth group keeps only its lowest bit.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

bool ProtoReader::skip(std::size_t count) {
    // Comparing with the bytes left, rather than adding to the position, cannot overflow.
    if (bytes_.size() - position_ < count) {
        return false;
    }
    position_ += count;
    return true;
}

std::optional<ProtoReader::Field> ProtoReader::next() {
    for (;;) {
        if (broken_ || position_ == bytes_.size()) {
            return std::nullopt;
        }
        auto key = readVarint();
        // The limit is 34 bits, which keeps the field number within 2^31 - 1. Key 0x12 passes as
        // field 2, wire type 2.
        if (!key || *key > 0x3'FFFF'FFFFull) {
            return broken();
        }
        Field field;
        field.field = static_cast<std::int64_t>(*key >> 3);
        switch (*key & 7) {
        case 0: {
            auto value = readVarint();
            if (!value) {
                return broken();
            }
            field.value = Value{Value::Kind::varint, *value, {}};
            return field;
        }
        case 1: {
            if (bytes_.size() - position_ < 8) {
                return broken();
            }
            std::uint64_t value = 0;
            // Going from the last byte to the first puts the first byte lowest, whatever the
            // host's byte order.
            for (int i = 7; i >= 0; --i) {
                value = value << 8 | bytes_[position_ + static_cast<std::size_t>(i)];
            }
            position_ += 8;
            field.value = Value{Value::Kind::fixed64, value, {}};
            return field;
        }
        case 2: {
            auto length = readVarint();
            // The length is compared in 64 bits before it is narrowed, so a huge value cannot wrap
            // into range.
            if (!length || *length > bytes_.size() - position_) {
                return broken();
            }
            // The view borrows from the message, whose bytes must outlive the returned field.
            auto view = bytes_.subspan(position_, static_cast<std::size_t>(*length));
            position_ += static_cast<std::size_t>(*length);
            field.value = Value{Value::Kind::bytes, 0, view};
            return field;
        }
        case 5:
            if (!skip(4)) {
                return broken();
            }
            // Goes on to the next key, so the caller does not see the skipped field. If it was the
            // last one, the result is nothing while atEnd() holds.
            continue;
        default:
            return broken();
        }
    }
}

std::nullopt_t ProtoReader::broken() {
    // Stays set, so later calls return nothing and atEnd() tells a damaged message from a finished
    // one.
    broken_ = true;
    return std::nullopt;
}

// The high bit marks that more bytes follow: 300 becomes AC 02, and zero still takes one byte.
void ProtoWriter::appendVarint(WireBytes& out, std::uint64_t value) {
    while (value >= 128) {
        out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void ProtoWriter::string(std::uint32_t field, std::string_view text) {
    if (text.empty()) {
        return;
    }
    bytes(field, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void ProtoWriter::bytes(std::uint32_t field, std::span<const std::uint8_t> value) {
    fieldHead(field, value.size());
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void ProtoWriter::fieldHead(std::uint32_t field, std::size_t length) {
    // Wire type 2 is length-delimited: field 1 gives the key 0A. Exactly the announced number of
    // bytes must follow, or a reader loses its place.
    appendVarint(bytes_, std::uint64_t{field} << 3 | 2);
    appendVarint(bytes_, length);
}

void ProtoWriter::varint(std::uint32_t field, std::uint64_t value) {
    appendVarint(bytes_, std::uint64_t{field} << 3);
    appendVarint(bytes_, value);
}

void ProtoWriter::int32(std::uint32_t field, std::int32_t value) {
    // -1 becomes nine FF bytes and a final 01.
    varint(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

void ProtoWriter::float64(std::uint32_t field, double value) {
    // Wire type 1 is a 64-bit value; field 1 holding 1.0 is written as 09, six zero bytes, F0 3F.
    appendVarint(bytes_, std::uint64_t{field} << 3 | 1);
    auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

} // namespace obrisk
