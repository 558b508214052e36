#include "Runtime/Text.h"

#include <openssl/evp.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace obrisk::text {

namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isUnicodeSpace(UChar32 scalar, UnicodeSpace spaces) {
    if (scalar < 0) {
        return false;
    }
    if (spaces == UnicodeSpace::whiteSpace) {
        return u_isUWhiteSpace(scalar) != 0;
    }
    return scalar == U'\t' || u_charType(scalar) == U_SPACE_SEPARATOR;
}

// Decodes `groups` (whole groups of four alphabet characters, "=" only as the last group's padding,
// already checked) and drops the bytes the padding stands for.
std::vector<std::uint8_t> decodeGroups(std::string_view groups, std::size_t padding) {
    std::vector<std::uint8_t> bytes(groups.size() / 4 * 3);
    if (groups.empty()) {
        return bytes;
    }
    int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(groups.data()),
                                  static_cast<int>(groups.size()));
    bytes.resize(decoded < 0 ? 0 : static_cast<std::size_t>(decoded) - padding);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> fromStrictBase64(std::string_view encoded) {
    if (encoded.size() % 4 != 0 || encoded.size() > INT_MAX) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        if (encoded[at] == '=') {
            // Padding only in the last group's final one or two places.
            if (at + 3 < encoded.size() || at % 4 < 2) {
                return std::nullopt;
            }
            ++padding;
        } else if (padding > 0 || base64Alphabet.find(encoded[at]) == std::string_view::npos) {
            return std::nullopt;
        }
    }
    return decodeGroups(encoded, padding);
}

std::optional<std::vector<std::uint8_t>> fromLenientBase64(std::string_view encoded) {
    std::string characters;
    characters.reserve(encoded.size());
    std::size_t padding = 0;
    for (char c : encoded) {
        if (c == '=') {
            ++padding;
        } else if (base64Alphabet.find(c) != std::string_view::npos) {
            if (padding > 0) {
                return std::nullopt; // data after the padding
            }
            characters.push_back(c);
        }
    }
    std::size_t held = characters.size() % 4;
    if (held == 1 || padding > 2 || (padding > 0 && held + padding != 4) || characters.size() > INT_MAX - 3) {
        return std::nullopt;
    }
    std::size_t missing = held == 0 ? 0 : 4 - held;
    characters.append(missing, '=');
    return decodeGroups(characters, missing);
}

} // namespace

std::string_view trim(std::string_view text, std::string_view characters) {
    std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string_view trimUnicode(std::string_view text, UnicodeSpace spaces) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 scalar = 0;
        U8_NEXT(bytes, next, length, scalar);
        if (!isUnicodeSpace(scalar, spaces)) {
            break;
        }
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 scalar = 0;
        U8_PREV(bytes, start, previous, scalar);
        if (!isUnicodeSpace(scalar, spaces)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::vector<std::string_view> words(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    std::vector<std::string_view> out;
    for (std::size_t at = text.find_first_not_of(space); at != std::string_view::npos;
         at = text.find_first_not_of(space, at)) {
        const std::size_t end = std::min(text.find_first_of(space, at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string repairedUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::string out;
    out.reserve(text.size());
    std::int32_t kept = 0; // the start of the well-formed run not yet copied
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) {
            out.append(text.substr(static_cast<std::size_t>(kept), static_cast<std::size_t>(start - kept)));
            out += "\xEF\xBF\xBD";
            kept = at;
        }
    }
    out.append(text.substr(static_cast<std::size_t>(kept)));
    return out;
}

std::u32string numberScalars(std::string_view text) {
    std::u32string numbers;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t at = 0;
    while (at < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        if (scalar >= 0 && u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
            numbers.push_back(static_cast<char32_t>(scalar));
        }
    }
    return numbers;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string shellQuoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string shellWord(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._-+:,/=@%").find(c) != std::string_view::npos;
    });
    return plain ? std::string(text) : shellQuoted(text);
}

std::string hex(std::string_view bytes) {
    return hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view digits) {
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t at = 0; at < digits.size(); at += 2) {
        int high = hexDigitValue(digits[at]);
        int low = hexDigitValue(digits[at + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    // A plain table encoder: as fast as the block encoder of a crypto library for pictures of any
    // size, and it keeps the small command-line programs that send pictures free of one.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* to = out.data();
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group =
            std::uint32_t(bytes[at]) << 16 | std::uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
        *to++ = alphabet[group >> 18];
        *to++ = alphabet[(group >> 12) & 63];
        *to++ = alphabet[(group >> 6) & 63];
        *to++ = alphabet[group & 63];
    }
    if (const std::size_t left = bytes.size() - at; left > 0) {
        const std::uint32_t group =
            std::uint32_t(bytes[at]) << 16 | (left > 1 ? std::uint32_t(bytes[at + 1]) << 8 : 0);
        to[0] = alphabet[group >> 18];
        to[1] = alphabet[(group >> 12) & 63];
        if (left > 1) {
            to[2] = alphabet[(group >> 6) & 63];
        }
    }
    return out;
}

std::string base64(std::string_view bytes) {
    return base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view encoded, Base64Input input) {
    return input == Base64Input::strict ? fromStrictBase64(encoded) : fromLenientBase64(encoded);
}

} // namespace obrisk::text
