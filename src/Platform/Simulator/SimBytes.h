#pragma once

// Little-endian words in byte buffers, for the simulator seam's own wire forms.
//
//   std::vector<std::uint8_t> out;  simPutWord(out, 7);  simPutLong(out, 9);
//   SimByteReader<SimMessageError> reader(bytes);          // throws that error on short input
//   std::uint32_t word = reader.word();
//
// Light header: standard library only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace obrisk {

inline void simPutWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
}

inline void simPutLong(std::vector<std::uint8_t>& out, std::uint64_t word) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
}

template <class Error>
class SimByteReader {
public:
    explicit SimByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) { }

    bool atEnd() const { return offset_ == bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - offset_; }

    std::uint8_t byte() {
        need(1);
        return bytes_[offset_++];
    }
    std::uint32_t word() { return static_cast<std::uint32_t>(little(4)); }
    std::uint64_t longWord() { return little(8); }
    // `size` bytes, as a view into the buffer.
    std::span<const std::uint8_t> block(std::size_t size) {
        need(size);
        auto span = bytes_.subspan(offset_, size);
        offset_ += size;
        return span;
    }
    // A block whose 32-bit length comes first.
    std::span<const std::uint8_t> sizedBlock() { return block(word()); }
    std::span<const std::uint8_t> rest() {
        auto remaining = bytes_.subspan(offset_);
        offset_ = bytes_.size();
        return remaining;
    }

private:
    std::uint64_t little(int count) {
        need(static_cast<std::size_t>(count));
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            value |= std::uint64_t{bytes_[offset_ + static_cast<std::size_t>(i)]} << (8 * i);
        }
        offset_ += static_cast<std::size_t>(count);
        return value;
    }
    void need(std::size_t count) const {
        if (bytes_.size() - offset_ < count) {
            throw Error("The message ends early.");
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

} // namespace obrisk
