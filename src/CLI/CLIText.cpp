#include "CLI/CLIText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace obrisk {

bool isOneOfWords(std::string_view word, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool isBlankText(std::string_view text) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t lo, std::int64_t hi) {
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < lo || value > hi) {
        return std::nullopt;
    }
    return value;
}

const std::string* textMember(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value[key];
    return member ? member->asString() : nullptr;
}

bool hasText(const JSONValue& value, std::string_view key, std::string_view expected) {
    const std::string* text = textMember(value, key);
    return text && *text == expected;
}

bool isTrueMember(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value[key];
    return member && member->asBool() == std::optional<bool>(true);
}

} // namespace obrisk
