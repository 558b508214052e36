/*
 * Hashes an identifier with a keyed 64-bit hash, cuts the result to a 6-byte tag and compares it
 * with an advertised one. The check validates the key size and decodes the text before computing;
 * computing splits the key into two words, and the hash feeds the message to its state one 8-byte
 * block at a time. Nothing is kept between calls.
 */
#include "Devices/iPhone/Wifi/AuthTag.h"

#include "Runtime/Text.h"

#include <algorithm>
#include <bit>

namespace obrisk::AuthTag {

namespace authTagDetail {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    // The block enters v3 before the two rounds and v0 after them; swapping the two would change
    // the hash.
    void compress(std::uint64_t block) {
        v3 ^= block;
        round();
        round();
        v0 ^= block;
    }
};

} // namespace authTagDetail

std::uint64_t word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    }
    return value;
}

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) {
    authTagDetail::SipState state{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
                                  k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    // A 20-byte message gives 16 here: two full blocks, with 4 bytes left for the last one.
    const std::size_t whole = message.size() - message.size() % 8;
    for (std::size_t offset = 0; offset < whole; offset += 8) {
        state.compress(word(message, offset));
    }
    // The last block carries the leftover bytes and, in its top byte, the message length mod 256.
    std::uint64_t last = std::uint64_t{message.size() & 0xff} << 56;
    for (std::size_t i = whole; i < message.size(); ++i) {
        last |= std::uint64_t{message[i]} << (8 * (i - whole));
    }
    // Absorbed even when no bytes are left over, so a 16-byte message takes three blocks.
    state.compress(last);
    state.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) {
        state.round();
    }
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

Tag compute(std::span<const std::uint8_t> irk, std::string_view identifier) {
    Tag tag{};
    if (irk.size() < keySize) {
        return tag;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(identifier.data());
    const std::uint64_t hash = siphash24(word(irk, 0), word(irk, 8), {bytes, identifier.size()});
    for (std::size_t i = 0; i < tag.size(); ++i) {
        // Shifts run from 40 down to 0, which leaves out the hash's top 16 bits.
        tag[i] = static_cast<std::uint8_t>(hash >> (8 * (tag.size() - 1 - i)));
    }
    return tag;
}

bool matches(std::span<const std::uint8_t> irk, std::string_view identifier, std::string_view authTag) {
    // Stricter than compute, which returns zeros for a short key: without this test an advert of
    // six zero bytes would match such a key.
    if (irk.size() != keySize) {
        return false;
    }
    const auto advertised = text::fromBase64(authTag);
    if (!advertised || advertised->size() != Tag{}.size()) {
        return false;
    }
    const Tag expected = compute(irk, identifier);
    return std::equal(expected.begin(), expected.end(), advertised->begin());
}

} // namespace obrisk::AuthTag
