#pragma once

// Text rules shared by the tool-output parsers: UTF-8 checks and decoding, line splitting,
// user-perceived characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

bool isValidUtf8(std::string_view bytes) noexcept;

// Decodes UTF-8, replacing every invalid sequence (each maximal invalid subpart) with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

// The Unicode scalars of valid UTF-8; std::nullopt when the bytes are not valid UTF-8.
std::optional<std::u32string> utf8Scalars(std::string_view bytes);

// Splits at every newline character (LF, VT, FF, CR, CR LF as one, U+0085, U+2028, U+2029) and
// drops empty lines. The text must be valid UTF-8.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

// The first `count` grapheme clusters of UTF-8 text (all of it when shorter).
std::string firstGraphemes(std::string_view text, std::size_t count);

// Fields separated by runs of U+0020, empty fields dropped.
std::vector<std::string_view> spaceFields(std::string_view text);

} // namespace obrisk
