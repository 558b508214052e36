#include "SkarvoClient/NetworkText.h"

#include <gtest/gtest.h>

using namespace obrisk;

namespace {

const std::string fffd = "\xEF\xBF\xBD";

} // namespace

TEST(NetworkText, LineDropsControlFormatAndSeparatorsAndKeepsTheRest) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const std::string visible500(500, 'x');
    const Case cases[] = {
        {"", 32, ""},
        {"\x01\x02\x1F\x7F", 32, ""},
        {"two\nwords", 32, "twowords"},
        {"two\twords", 32, "twowords"},
        {"a\r\nb", 32, "ab"},
        // C1 control, soft hyphen, zero-width space, right-to-left override, U+2028, U+2029.
        {"a\u0085b\u00ADc\u200Bd\u202Ee\u2028f\u2029g", 32, "abcdefg"},
        // Ordinary and no-break spaces, the replacement character and case all stay.
        {" Mixed Case\u00A0" + fffd + " ", 32, " Mixed Case\u00A0" + fffd + " "},
        {visible500, 128, std::string(128, 'x')},
        // The limit counts scalars of the result: two-byte letters, and a joiner that is dropped.
        {"\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9"},
        {"\U0001F469\u200D\U0001F4BB", 8, "\U0001F469\U0001F4BB"},
        // A combining mark is a scalar of its own, so a cut may fall between it and its letter.
        {"e\u0301x", 1, "e"},
        {"\x01\x02"
         "ab",
         1, "a"},
        // A malformed byte reads as U+FFFD.
        {"a\xFF"
         "b",
         32, "a" + fffd + "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkText::line(c.in, c.max), c.out) << c.in;
    }
}

TEST(NetworkText, BlockCutsAtTheByteLimitBeforeCleaning) {
    struct Case {
        std::string in;
        std::size_t maxBytes;
        std::string out;
        bool truncated;
    };
    const Case cases[] = {
        {"", 16, "", false},
        {"0123456789abcdef", 16, "0123456789abcdef", false},
        {"0123456789abcdefg", 16, "0123456789abcdef", true},
        // Tabs and line feeds stay; carriage returns, zero-width spaces and U+2028 go.
        {"a\tb\r\nc\u200Bd\u2028e\x01", 64,
         "a\tb\nc"
         "de",
         false},
        // Cleaning alone never reports a cut.
        {"\r\r\r\r", 4, "", false},
        // A cut inside a two-, three- or four-byte character leaves U+FFFD.
        {"abc\u00E9", 4, "abc" + fffd, true},
        {"ab\u20AC", 4, "ab" + fffd, true},
        {"a\U0001F600", 4, "a" + fffd, true},
        {"\U0001F600z", 4, "\U0001F600", true},
    };
    for (const auto& c : cases) {
        auto block = NetworkText::block(c.in, c.maxBytes);
        EXPECT_EQ(block.text, c.out) << c.in;
        EXPECT_EQ(block.truncated, c.truncated) << c.in;
    }
}

TEST(NetworkText, BlockAtTheBodyLimit) {
    constexpr std::size_t limit = 262144;
    std::string body(limit, 'b');
    EXPECT_EQ(NetworkText::block(body, limit), (NetworkText::Block{body, false}));
    body += 'c';
    auto cut = NetworkText::block(body, limit);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text, std::string(limit, 'b'));
}
