#pragma once

// The tag a paired iPhone puts in its Wi-Fi advert to say which phone it is without naming it: the
// low 48 bits of a SipHash-2-4 of the advert's identifier, keyed by the phone's 16-byte identity
// key, most significant byte first. Only a holder of the key can tell whose advert it is.
//
//   AuthTag::Tag tag = AuthTag::compute(phone.irk, identifier);
//   if (AuthTag::matches(phone.irk, identifier, txt["authTag"])) { ... }   // the advert is this phone's
//
// Light header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace obrisk::AuthTag {

using Tag = std::array<std::uint8_t, 6>;

inline constexpr std::size_t keySize = 16;

// SipHash-2-4 as published: two compression rounds per 8-byte block, four finalisation rounds,
// 64-bit output.
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message);
// The 8 bytes at `offset` as a little-endian number; the caller keeps offset + 8 within `bytes`.
std::uint64_t word(std::span<const std::uint8_t> bytes, std::size_t offset);

// The tag of `identifier` (its UTF-8 bytes as received) under the first 16 bytes of `irk`. A key
// shorter than 16 bytes has no tag: the result is all zero bytes and no key byte past its end is read.
Tag compute(std::span<const std::uint8_t> irk, std::string_view identifier);

// Whether an advert's "authTag" text (standard base64 of 6 bytes, nothing else around it) is the tag
// of `identifier` under `irk`. Only a key of exactly 16 bytes can match.
bool matches(std::span<const std::uint8_t> irk, std::string_view identifier, std::string_view authTag);

} // namespace obrisk::AuthTag
