#include "CLI/CLIText.h"

#include <algorithm>

namespace obrisk {

bool isOneOfWords(std::string_view word, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

namespace {

// The length of the UTF-8 sequence of one White_Space code point at the start of `text`, or 0.
// Every such code point below U+0080 is one byte; the others are U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t whiteSpaceAt(std::string_view text) {
    const auto byte = [&](std::size_t at) {
        return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    };
    const unsigned char lead = byte(0);
    if ((lead >= 0x09 && lead <= 0x0d) || lead == 0x20) {
        return 1;
    }
    if (lead == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) {
        return 2;
    }
    const unsigned char second = byte(1), third = byte(2);
    const bool white =
        (lead == 0xe1 && second == 0x9a && third == 0x80) ||
        (lead == 0xe2 && second == 0x80 &&
         ((third >= 0x80 && third <= 0x8a) || third == 0xa8 || third == 0xa9 || third == 0xaf)) ||
        (lead == 0xe2 && second == 0x81 && third == 0x9f) ||
        (lead == 0xe3 && second == 0x80 && third == 0x80);
    return white ? 3 : 0;
}

} // namespace

bool isBlankText(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = whiteSpaceAt(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::optional<std::size_t> codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        unsigned char low = 0x80, high = 0xbf; // the range of the second byte
        if (lead < 0x80) {
            ++at;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80; // no overlong forms
            high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
        } else {
            return std::nullopt;
        }
        if (at + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
                return std::nullopt;
            }
        }
        at += length;
    }
    return count;
}

bool keptWholeByCut(std::string_view text, std::size_t count) {
    if (text.size() < count) {
        return true;
    }
    const std::optional<std::size_t> points = codePointCount(text);
    return points && *points <= count;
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
