#pragma once

// The small text tools every layer needs: trimming, cutting into pieces, hexadecimal and base64.
//
//   std::string_view value = text::trim("  420\n");                       // "420"
//   std::string_view cell = text::trim(" \tname\t", text::blanks);         // line ends stay
//   std::string_view label = text::trimUnicode(label, text::UnicodeSpace::whiteSpace);
//   for (std::string_view line : text::nonEmptyPieces(output, '\n')) { ... }
//   std::string word = text::shellQuoted("it's");                         // 'it'\''s'
//   std::string package = text::shellWord("com.example.app");             // as it is: nothing to quote
//   std::string digest = text::hex(bytes);                               // "0aff..."
//   std::string encoded = text::base64(bytes);                           // padded, one line
//   auto bytes = text::fromBase64(encoded);                              // nothing when malformed
//
// Trimming answers a view into the text it was given. Light header.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::text {

// ASCII white space: what the C locale's isspace answers true for.
inline constexpr std::string_view whiteSpace = " \t\n\r\v\f";
// Spaces and tabs only: line ends stay.
inline constexpr std::string_view blanks = " \t";

// `text` without any of `characters` at either end.
std::string_view trim(std::string_view text, std::string_view characters = whiteSpace);

enum class UnicodeSpace : std::uint8_t {
    // The White_Space property: spaces, tabs and every kind of line break.
    whiteSpace,
    // Tabs and the space separators (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000).
    horizontal,
};
// `text` (UTF-8) without such spaces at either end; a malformed sequence counts as no space.
std::string_view trimUnicode(std::string_view text, UnicodeSpace spaces);

// `text` with every ill-formed UTF-8 sequence (each maximal subpart of one) replaced by U+FFFD;
// well-formed text comes back as it is. For texts up to 2 GiB.
std::string repairedUTF8(std::string_view text);

// The scalars of `text` (UTF-8) that are numbers of any script (a Unicode numeric type: digits,
// numerals, fractions, numeric ideographs), in order; a malformed sequence is no number.
std::u32string numberScalars(std::string_view text);

// The pieces between separators, empty ones left out.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator);
// The runs between ASCII white space (space, tab, line feed, carriage return, vertical tab, form feed).
std::vector<std::string_view> words(std::string_view text);

// The text as one word of a POSIX shell: in single quotes, each ' inside written as '\'' (close the
// quotes, an escaped quote, reopen them). Nothing else needs escaping there, line feeds included.
std::string shellQuoted(std::string_view text);
// The text as it is when every character is one no shell reads specially (ASCII letters, digits
// and ._-+:,/=@%), and shellQuoted otherwise (the empty text too).
std::string shellWord(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);
// 0 to 15 for a hexadecimal digit of either case, -1 for anything else.
int hexDigitValue(char c) noexcept;
// The bytes of an even number of hexadecimal digits (either case); nothing otherwise.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view digits);

// Standard base64 (RFC 4648 alphabet, padded), on one line.
std::string base64(std::span<const std::uint8_t> bytes);
std::string base64(std::string_view bytes);

enum class Base64Input : std::uint8_t {
    // Whole groups of four alphabet characters, padded only at the end: nothing else is base64.
    strict,
    // What a tool prints: characters outside the alphabet (line breaks, spaces) are skipped, and
    // the padding may be left out; data after padding, one lone character in the last group or
    // more padding than the group needs is still malformed.
    lenient,
};
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view encoded,
                                                    Base64Input input = Base64Input::strict);

} // namespace obrisk::text
