#pragma once

// Small readers the performance modes of the command-line tool share: command-line words and the
// members of the app's JSON replies.

#include "Runtime/JSONValue.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace obrisk {

bool isOneOfWords(std::string_view word, std::span<const std::string_view> words);

// Empty, or nothing but white space and line ends (any script's spaces count).
bool isBlankText(std::string_view text);

// The number of code points of well-formed UTF-8; nothing for anything else.
std::optional<std::size_t> codePointCount(std::string_view text);

// Whether a cut of `text` to its first `count` characters keeps all of it, told without the
// character rules: fewer bytes than `count`, or well-formed UTF-8 of at most `count` code points.
// False also when the cut might keep everything but only the rules can tell.
bool keptWholeByCut(std::string_view text, std::size_t count);

// Plain decimal digits naming a number from lo to hi; nothing for signs, spaces or anything else.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t lo, std::int64_t hi);

// The string member, or nullptr when it is absent or not a string.
const std::string* textMember(const JSONValue& value, std::string_view key);
// The member is the string `expected`.
bool hasText(const JSONValue& value, std::string_view key, std::string_view expected);
// The member is the boolean true.
bool isTrueMember(const JSONValue& value, std::string_view key);

} // namespace obrisk
