#include <gtest/gtest.h>

#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/Text.h"

namespace obrisk {
namespace {

using namespace screentext;

std::string_view uniTrim(std::string_view text) {
    return text::trimUnicode(text, text::UnicodeSpace::whiteSpace);
}

TEST(ScreenText, LowercaseTrimAndOrder) {
    EXPECT_EQ(lowercased("ÉCOLE Straße İ"), "école straße i\xCC\x87"); // no locale: dotted I keeps its dot
    EXPECT_EQ(lowercased("ABC"), "abc");
    EXPECT_EQ(uniTrim(" \t\r\n\xC2\xA0 Don’t Allow\n\xE2\x80\xA8"), "Don’t Allow");
    EXPECT_EQ(uniTrim(" \n "), "");
    EXPECT_EQ(uniTrim("a b"), "a b");
    EXPECT_EQ(uniTrim("\xFF x \xFF"), "\xFF x \xFF"); // invalid bytes are not white space

    EXPECT_TRUE(composedLess("Z", "a"));
    EXPECT_FALSE(composedLess("e\xCC\x81", "f")); // composed, U+00E9 sorts after f
    EXPECT_FALSE(composedLess("e\xCC\x81", "\xC3\xA9"));
    EXPECT_FALSE(composedLess("\xC3\xA9", "e\xCC\x81"));
}

TEST(ScreenText, CaseInsensitiveComparison) {
    struct Case {
        const char* haystack;
        const char* needle;
        bool contains;
        bool equals;
    } cases[] = {
        {"Sign In", "sign", true, false},
        {"OK", "ok", true, true},
        {"", "", false, true},
        {"abc", "", false, false},
        {"Straße", "STRASSE", true, true},
        {"café", "CAFE\xCC\x81", true, true},
        {"café", "cafe", false, false},
        {"ＯＫ", "ok", false, false}, // widths still count
        {"Größe", "gröss", true, false},
        {"σοφια", "ΣΟΦΙΑ", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsIgnoringCase(c.haystack, c.needle), c.contains) << c.haystack << " / " << c.needle;
        EXPECT_EQ(equalsIgnoringCase(c.haystack, c.needle), c.equals) << c.haystack << " / " << c.needle;
    }
}

} // namespace
} // namespace obrisk

namespace obrisk {
namespace {

TEST(ScreenText, UserPerceivedCharacters) {
    struct Case {
        const char* text;
        size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"na\u00EFve", 5}, // precomposed ï
        {"nai\u0308ve", 5}, // i + combining diaeresis
        {"\r\n", 1},
        {"\U0001F44D\U0001F3FD", 1}, // thumbs up with a skin tone
        {"\u2022\u2022\u2022", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(screentext::graphemeCount(c.text), c.count) << c.text;
    }
    auto parts = screentext::graphemes("e\u0301x");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], "e\u0301");
    EXPECT_EQ(parts[1], "x");
}

} // namespace
} // namespace obrisk
