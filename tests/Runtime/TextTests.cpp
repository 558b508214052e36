#include "Runtime/ChildProcess.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Text, TrimsOnlyTheCharactersAskedForAndAnswersAViewIntoTheText) {
    const struct {
        std::string_view text;
        std::string_view characters;
        std::string_view trimmed;
    } cases[] = {
        {"  420\n", text::whiteSpace, "420"},
        {"\t\v\f\r\n a b \r\n", text::whiteSpace, "a b"},
        {" \t name\t\n", text::blanks, "name\t\n"},
        {"\n name ", text::blanks, "\n name"},
        {" \t \n", text::whiteSpace, ""},
        {"", text::whiteSpace, ""},
        {"xxabcxx", "x", "abc"},
        {"\xC2\xA0wide\xC2\xA0", text::whiteSpace, "\xC2\xA0wide\xC2\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        std::string_view trimmed = text::trim(c.text, c.characters);
        EXPECT_EQ(trimmed, c.trimmed);
        if (!trimmed.empty()) {
            EXPECT_GE(trimmed.data(), c.text.data());
            EXPECT_LE(trimmed.data() + trimmed.size(), c.text.data() + c.text.size());
        }
    }
}

TEST(Text, TrimsUnicodeSpacesOfEitherKindAndStopsAtMalformedBytes) {
    using text::UnicodeSpace;
    const struct {
        std::string_view text;
        UnicodeSpace spaces;
        std::string_view trimmed;
    } cases[] = {
        {"\xC2\xA0\xE3\x80\x80 word\t\xE2\x80\x8A", UnicodeSpace::horizontal, "word"},
        {"\n word \n", UnicodeSpace::horizontal, "\n word \n"},
        {"\xE2\x80\xA8 word\r\n\xC2\x85", UnicodeSpace::whiteSpace, "word"},
        {"\xC2\xA0\xE2\x80\x80", UnicodeSpace::whiteSpace, ""},
        {" \xFF word \xC2", UnicodeSpace::whiteSpace, "\xFF word \xC2"},
        {"caf\xC3\xA9 ", UnicodeSpace::horizontal, "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(text::trimUnicode(c.text, c.spaces), c.trimmed);
    }
}

// Each maximal ill-formed subpart becomes one U+FFFD; well-formed text is left as it is.
TEST(Text, RepairsIllFormedUTF8ScalarByScalar) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain é 漢 🙂", "plain é 漢 🙂"},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xE2\x82", "\uFFFD"}, // a sequence cut short at the end
        {"\xE2\x82"
         "x",
         "\uFFFD"
         "x"}, // ... or before another character
        {"\xC0\xAF", "\uFFFD\uFFFD"}, // an overlong form: two bytes that start nothing
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, // a surrogate's bytes
        {"", ""},
    };
    for (const auto& [bytes, repaired] : cases) {
        EXPECT_EQ(text::repairedUTF8(bytes), repaired) << text::hex(bytes);
    }
}

TEST(Text, CutsIntoNonEmptyPieces) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(text::nonEmptyPieces("a\n\nb\n", '\n'), (Pieces{"a", "b"}));
    EXPECT_EQ(text::nonEmptyPieces("::", ':'), Pieces{});
    EXPECT_EQ(text::nonEmptyPieces("one", ':'), Pieces{"one"});
    EXPECT_EQ(text::words(" S 1\t\t22\r\n/data\v\f"), (Pieces{"S", "1", "22", "/data"}));
    EXPECT_EQ(text::words(" \t\n"), Pieces{});
    EXPECT_EQ(text::words("one"), Pieces{"one"});
}

// Every command line built for a device shell or this machine's shell quotes through these two.
// Each word is given to a real shell, which must read it back as exactly the text it was made from.
TEST(Text, ShellWordsReadBackAsTheirTextWhateverTheyHold) {
    const std::vector<std::string> hostile{
        "",          "it's",     "'",          "''",      "\\'",       "a b;reboot",
        "$(reboot)", "${HOME}",  "`id`",       "a\nb",    "tab\there", "*",
        "?",         "[a]",      "~",          "~root",   "-n",        "x=$HOME",
        "!",         "#comment", "\"double\"", "back\\",  "%s",        "&& id",
        "a|b",       ">out",     "<in",        "(sub)",   "{a,b}",     "\xc3\xbcn\xc3\xaf",
        "\r\n",      " lead",    "trail ",     "'$(id)'", "\\",
    };
    // One run prints every word, each ended by a NUL byte (no text here holds one).
    std::string script = "printf '%s\\0'";
    for (const std::string& word : hostile) {
        script += " " + text::shellQuoted(word) + " " + text::shellWord(word);
    }
    ChildProcess child({.executable = "/bin/sh",
                        .arguments = {"-c", script},
                        .output = ChildProcess::Output::standardOutputOnly});
    std::string printed;
    const ChildProcess::Exit exit =
        child.pump([&](ChildProcess::Stream, std::string_view bytes) { printed.append(bytes); }, [] {});
    ASSERT_EQ(exit, ChildProcess::Exit{}) << script;
    std::vector<std::string> read;
    for (std::size_t start = 0, end; (end = printed.find('\0', start)) != std::string::npos;
         start = end + 1) {
        read.push_back(printed.substr(start, end - start));
    }
    ASSERT_EQ(read.size(), hostile.size() * 2) << printed;
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        EXPECT_EQ(read[2 * i], hostile[i]) << "quoted: " << text::shellQuoted(hostile[i]);
        EXPECT_EQ(read[2 * i + 1], hostile[i]) << "word: " << text::shellWord(hostile[i]);
    }

    // The spellings callers show or hand on: plain words stay bare only through shellWord.
    struct Case {
        std::string text, quoted, word;
    };
    for (const Case& c : std::vector<Case>{
             {"com.example.demo", "'com.example.demo'", "com.example.demo"},
             {"a-b_c+d:e,f/g=h@i%j", "'a-b_c+d:e,f/g=h@i%j'", "a-b_c+d:e,f/g=h@i%j"},
             {"", "''", "''"},
             {"it's", "'it'\\''s'", "'it'\\''s'"},
             {"a b;reboot", "'a b;reboot'", "'a b;reboot'"},
         }) {
        EXPECT_EQ(text::shellQuoted(c.text), c.quoted);
        EXPECT_EQ(text::shellWord(c.text), c.word);
    }
}

TEST(Text, HexadecimalBothWays) {
    EXPECT_EQ(text::hex(std::vector<std::uint8_t>{0x00, 0x0a, 0xff, 0x7e}), "000aff7e");
    EXPECT_EQ(text::hex(std::string_view("")), "");
    EXPECT_EQ(text::fromHex("000AfF7e"), (std::vector<std::uint8_t>{0x00, 0x0a, 0xff, 0x7e}));
    EXPECT_EQ(text::fromHex(""), std::vector<std::uint8_t>{});
    for (std::string_view bad : {"0", "0g", "+1", " 01"}) {
        EXPECT_FALSE(text::fromHex(bad)) << bad;
    }
    EXPECT_EQ(text::hexDigitValue('F'), 15);
    EXPECT_EQ(text::hexDigitValue('g'), -1);
}

TEST(Text, Base64RoundTripsEveryLengthWithPadding) {
    std::string all = "any carnal pleasure.\n\xff";
    for (std::size_t n = 0; n <= all.size(); ++n) {
        std::string_view part = std::string_view(all).substr(0, n);
        std::string encoded = text::base64(part);
        EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4) << n;
        EXPECT_EQ(text::fromBase64(encoded), bytesOf(part)) << n;
        EXPECT_EQ(text::fromBase64(encoded, text::Base64Input::lenient), bytesOf(part)) << n;
    }
    EXPECT_EQ(text::base64(std::string_view("any")), "YW55");
    EXPECT_EQ(text::base64(std::string_view("hi")), "aGk=");
    EXPECT_EQ(text::base64(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

TEST(Text, StrictBase64TakesOnlyWholePaddedGroups) {
    EXPECT_EQ(text::fromBase64("aGk="), bytesOf("hi"));
    EXPECT_EQ(text::fromBase64("aGVsbG8h"), bytesOf("hello!"));
    for (const char* bad : {"aGk", "a=Gk", "aG=k", "aGk=aGk=", "aG k", "aGk\n", "a===", "aGk-"}) {
        EXPECT_FALSE(text::fromBase64(bad)) << bad;
    }
}

TEST(Text, LenientBase64ReadsWhatToolsPrint) {
    std::string all = "any carnal pleasure.\n\xff";
    for (std::size_t n = 0; n <= all.size(); ++n) {
        std::string_view part = std::string_view(all).substr(0, n);
        std::string encoded = text::base64(part);
        // Line breaks every few characters, as `base64` prints them, do not matter.
        std::string wrapped;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            wrapped += encoded[i];
            if (i % 5 == 4) {
                wrapped += "\r\n";
            }
        }
        EXPECT_EQ(text::fromBase64(wrapped, text::Base64Input::lenient), bytesOf(part)) << n;
    }
    EXPECT_EQ(text::fromBase64("aGk", text::Base64Input::lenient), bytesOf("hi")) << "padding left out";
    for (const char* bad : {"QQ=A", "Q", "QQ=", "QQ===", "====", "QUJDRA==QQ"}) {
        EXPECT_FALSE(text::fromBase64(bad, text::Base64Input::lenient)) << bad;
    }
}

} // namespace
} // namespace obrisk
