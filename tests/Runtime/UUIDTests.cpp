/*
 * Checks that UUID text is read in either letter case, that other shapes are refused, and that
 * random values carry the right fixed bits and survive a trip through text.
 */
#include "Runtime/UUID.h"

#include <gtest/gtest.h>

#include <set>

namespace obrisk {
namespace {

TEST(UUID, ReadsEitherCaseAndWritesBoth) {
    auto upper = UUID::parse("0B8F5C2E-0000-4000-8000-00000000ABCD");
    auto lower = UUID::parse("0b8f5c2e-0000-4000-8000-00000000abcd");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(upper->lowerText(), "0b8f5c2e-0000-4000-8000-00000000abcd");
    EXPECT_EQ(lower->upperText(), "0B8F5C2E-0000-4000-8000-00000000ABCD");
    EXPECT_EQ(upper->bytes()[0], 0x0b);
    EXPECT_EQ(upper->bytes()[15], 0xcd);
}

TEST(UUID, RefusesAnythingButTheHyphenatedForm) {
    for (const char* text :
         {"", "0b8f5c2e00004000800000000000abcd", "0b8f5c2e-0000-4000-8000-00000000abc",
          "0b8f5c2e-0000-4000-8000-00000000abcde", "0b8f5c2e-0000-4000-8000_00000000abcd",
          "0b8f5c2g-0000-4000-8000-00000000abcd", "{0b8f5c2e-0000-4000-8000-00000000ab}"}) {
        // The last three texts are still 36 characters long, as a valid one is, so a length check
        // alone would let them through: an underscore, the letter g and a pair of braces have to
        // be noticed in place.
        EXPECT_FALSE(UUID::parse(text)) << text;
    }
}

TEST(UUID, RandomOnesAreVersionFourAndDistinct) {
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        auto uuid = UUID::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        // The top two bits of byte 8 must be 10, so 0x80 to 0xbf pass.
        EXPECT_EQ(uuid.bytes()[8] & 0xc0, 0x80);
        EXPECT_EQ(UUID::parse(uuid.lowerText()), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
} // namespace obrisk
