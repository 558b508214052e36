/*
 * Checks the tag by which a phone's advert is recognised, from the hash upwards. The hash is first
 * held against fixed vectors and then against OpenSSL, and OpenSSL's result in turn gives the
 * expected bytes of the tag. The last test takes a computed tag in its base64 form and changes one
 * thing at a time, so that each refusal has one cause. The tests share only small helpers and no
 * state, so they can run in any order.
 */
#include "Devices/iPhone/Wifi/AuthTag.h"

#include "Runtime/Text.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <numeric>
#include <random>

namespace obrisk {
namespace authTagTests {

using Bytes = std::vector<std::uint8_t>;

// Gives 0, 1, 2 and so on, starting over at 0 after 255.
Bytes counting(std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// Copies the bytes as they stand, so a character outside ASCII gives more than one: "é" becomes
// two.
Bytes utf8(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// OpenSSL's SipHash-2-4 with an 8-byte output: the hash's bytes, least significant first.
std::uint64_t opensslSipHash(const Bytes& key, const Bytes& message) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    std::size_t size = 8;
    // OpenSSL's SipHash gives 16 bytes unless told otherwise, and that form is a different hash,
    // not a longer one. The parameter only points to `size`, which must therefore live until
    // EVP_MAC_init has read it.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_END};
    std::uint8_t out[8] = {};
    std::size_t written = 0;
    // The chain stops at the first call that fails, and the two frees below run in either case.
    const bool ok = EVP_MAC_init(context, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(context, message.data(), message.size()) == 1 &&
                    EVP_MAC_final(context, out, &written, sizeof out) == 1;
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    EXPECT_TRUE(ok && written == 8);
    // Bytes 31 0e 0e dd 47 db 6f 72 read this way give 0x726fdb47dd0e0e31, the form in which
    // siphash24 returns its result.
    return AuthTag::word(out, 0);
}

std::uint64_t hashUnder(const Bytes& key, const Bytes& message) {
    // The first eight key bytes form one half of the key and the next eight the other, so `key`
    // must hold at least 16 bytes.
    return AuthTag::siphash24(AuthTag::word(key, 0), AuthTag::word(key, 8), message);
}

TEST(AuthTag, SipHashGivesThePublishedVectors) {
    // Key 00..0f, message 00..(n-1), from the algorithm's reference implementation.
    const std::pair<std::size_t, std::uint64_t> vectors[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& [length, expected] : vectors) {
        EXPECT_EQ(hashUnder(counting(16), counting(length)), expected) << length << " bytes";
    }
}

TEST(AuthTag, SipHashAgreesWithOpenSSLAcrossBlockBoundariesAndLongMessages) {
    // Every tail length of the last block, whole blocks, and lengths past 255 (the length byte wraps).
    std::mt19937_64 random(74);
    // The last block holds the message length modulo 256: 256 is stored as 0 and 300 as 44.
    for (std::size_t length : {0, 1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 255, 256, 300, 1000}) {
        // The generator has a fixed seed, so a failing length fails again with the same key and
        // message.
        Bytes key(16), message(length);
        for (auto& byte : key) {
            byte = static_cast<std::uint8_t>(random());
        }
        for (auto& byte : message) {
            byte = static_cast<std::uint8_t>(random());
        }
        EXPECT_EQ(hashUnder(key, message), opensslSipHash(key, message)) << length << " bytes";
    }
}

TEST(AuthTag, TagIsTheLowSixBytesOfTheHashMostSignificantFirst) {
    const Bytes irk = utf8("0123456789abcdef");
    for (std::string_view identifier :
         {"", "4F1C2D3E-0A1B-4C5D-8E9F-A0B1C2D3E4F5", "8bytes!!", "iPhone de José ☕"}) {
        const std::uint64_t hash = opensslSipHash(irk, utf8(identifier));
        // For a hash of 0x726fdb47dd0e0e31 the tag would be db 47 dd 0e 0e 31: the top two bytes,
        // 72 and 6f, are left out.
        const AuthTag::Tag expected{
            static_cast<std::uint8_t>(hash >> 40), static_cast<std::uint8_t>(hash >> 32),
            static_cast<std::uint8_t>(hash >> 24), static_cast<std::uint8_t>(hash >> 16),
            static_cast<std::uint8_t>(hash >> 8),  static_cast<std::uint8_t>(hash),
        };
        EXPECT_EQ(AuthTag::compute(irk, identifier), expected) << identifier;
        EXPECT_EQ(AuthTag::compute(irk, identifier), AuthTag::compute(irk, identifier));
    }
    // Key bytes past the sixteenth take no part; a short key has no tag and is not read past its end.
    Bytes longer = irk;
    longer.push_back(0xff);
    EXPECT_EQ(AuthTag::compute(longer, "phone"), AuthTag::compute(irk, "phone"));
    EXPECT_EQ(AuthTag::compute(Bytes(irk.begin(), irk.end() - 1), "phone"), AuthTag::Tag{});
}

TEST(AuthTag, AdvertMatchesOnlyItsOwnKeyAndAnExactTagText) {
    const Bytes irk = counting(16);
    const std::string identifier = "4F1C2D3E-0A1B";
    const AuthTag::Tag tag = AuthTag::compute(irk, identifier);
    const std::string text = text::base64(tag);
    // Six bytes fill exactly eight base64 characters with no padding, which the cases below rely
    // on when they cut or extend the text.
    ASSERT_EQ(text.size(), 8U);
    EXPECT_TRUE(AuthTag::matches(irk, identifier, text));

    Bytes otherKey = irk;
    otherKey[15] ^= 1;
    // Its first sixteen bytes are the right key, and compute() would give the right tag for it.
    // matches() is stricter and takes only a key of exactly 16 bytes.
    Bytes seventeen = irk;
    seventeen.push_back(0);
    const Bytes fifteen(irk.begin(), irk.end() - 1);
    // Five bytes also make eight characters, the last being "=", so the length of the text alone
    // cannot tell a wrong tag from a right one.
    const std::tuple<Bytes, std::string, std::string, const char*> misses[] = {
        {otherKey, identifier, text, "a tag made with another key"},
        {seventeen, identifier, text, "a 17-byte key"},
        {fifteen, identifier, text::base64(AuthTag::compute(irk, identifier)), "a 15-byte key"},
        {irk, identifier + " ", text, "another identifier"},
        {irk, identifier, text.substr(0, 4) + " " + text.substr(4), "a space in the tag"},
        {irk, identifier, text + "\n", "a line break after the tag"},
        {irk, identifier, text::base64(Bytes{tag.begin(), tag.end() - 1}), "five bytes"},
        {irk, identifier, "not*b64!", "not base64"},
        {irk, identifier, "", "no tag"},
    };
    for (const auto& [key, advertised, tagText, why] : misses) {
        EXPECT_FALSE(AuthTag::matches(key, advertised, tagText)) << why;
    }
}

} // namespace authTagTests
} // namespace obrisk
