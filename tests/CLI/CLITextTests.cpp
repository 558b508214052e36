// The text readers of the command line against the Unicode library the app uses.

#include "CLI/CLIText.h"
#include "DeviceManagement/TextRules.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace obrisk::testing {
namespace {

std::string utf8(UChar32 c) {
    char bytes[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    return {bytes, std::size_t(length)};
}

TEST(CLITextTests, BlankTextIsWhiteSpaceAsUnicodeCountsIt) {
    for (UChar32 c = 0; c <= 0x10ffff; ++c) {
        if (c >= 0xd800 && c <= 0xdfff) {
            continue;
        }
        ASSERT_EQ(isBlankText(utf8(c)), u_isUWhiteSpace(c) != 0) << std::hex << c;
    }
    EXPECT_TRUE(isBlankText(""));
    EXPECT_TRUE(isBlankText(" \t\r\n\xe2\x80\xa8\xe3\x80\x80"));
    EXPECT_FALSE(isBlankText(" x "));
    // Cut or ill-formed sequences are not blank, even when they begin like a space.
    for (std::string_view bad : {"\xe2\x80", "\xc2", "\xe3\x80\x80\xe3", "\xc0\xa0", "\xed\xa0\x80"}) {
        EXPECT_FALSE(isBlankText(bad)) << bad.size();
    }
}

// Well-formed UTF-8 as the Unicode library tells it, over a table of sequences at the edges.
TEST(CLITextTests, CodePointsAreCountedOnlyInWellFormedText) {
    const std::vector<std::string> cases = {
        "",
        "plain",
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\xf4\x8f\xbf\xbf",
        "\x7f",
        "\xc2\x80",
        "\xdf\xbf",
        "\xe0\xa0\x80",
        "\xef\xbf\xbf",
        "\xf0\x90\x80\x80",
        "\x80",
        "\xbf",
        "\xc0\x80",
        "\xc1\xbf",
        "\xe0\x9f\xbf",
        "\xed\xa0\x80",
        "\xed\xbf\xbf",
        "\xf0\x8f\xbf\xbf",
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "\xff",
        "\xc3",
        "\xe2\x82",
        "\xf0\x9f\x98",
        "a\xc3\xa9"
        "\x80",
        "\xc3\xa9\xc3",
        std::string("a\0b", 3),
    };
    for (const std::string& text : cases) {
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t units = 0;
        u_strFromUTF8(nullptr, 0, &units, text.data(), std::int32_t(text.size()), &status);
        const bool wellFormed = status == U_BUFFER_OVERFLOW_ERROR ||
                                status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
        const std::optional<std::size_t> count = codePointCount(text);
        EXPECT_EQ(count.has_value(), wellFormed) << text;
        if (count && wellFormed) {
            std::vector<UChar> buffer(std::size_t(units) + 1);
            status = U_ZERO_ERROR;
            u_strFromUTF8(buffer.data(), units + 1, &units, text.data(), std::int32_t(text.size()), &status);
            EXPECT_EQ(*count, std::size_t(u_countChar32(buffer.data(), units))) << text;
        }
    }
}

// Whenever the cut is told to keep everything without the rules, the rules keep everything.
TEST(CLITextTests, AWholeKeptCutAgreesWithTheCharacterRules) {
    struct Case {
        std::string text;
        std::size_t count;
        bool keptWhole;
    };
    const std::string eighty(80, 'a');
    const std::vector<Case> cases = {
        {"", 80, true},
        {"agent-7", 80, true},
        {eighty, 80, true},
        {eighty + "b", 80, false},
        {std::string(79, '\xff'), 80, true}, // fewer bytes than characters asked for
        {std::string(80, '\xff'), 80, false}, // only the rules can tell
        {std::string(40, 'a') + std::string(20, '\0') + std::string(20, 'b'), 80, true},
        {[] {
             std::string s;
             for (int i = 0; i < 80; ++i) {
                 s += "\xc3\xa9";
             }
             return s;
         }(),
         80, true},
        {[] {
             std::string s;
             for (int i = 0; i < 81; ++i) {
                 s += "\xc3\xa9";
             }
             return s;
         }(),
         80, false},
        {[] {
             std::string s;
             for (int i = 0; i < 30; ++i) {
                 s += "e\xcc\x81";
             }
             return s;
         }(),
         80, true},
        {[] {
             std::string s;
             for (int i = 0; i < 50; ++i) {
                 s += "e\xcc\x81";
             }
             return s;
         }(),
         80, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keptWholeByCut(c.text, c.count), c.keptWhole) << c.text.size();
        if (c.keptWhole) {
            EXPECT_EQ(firstGraphemes(c.text, c.count), c.text) << c.text.size();
        }
    }
}

} // namespace
} // namespace obrisk::testing
