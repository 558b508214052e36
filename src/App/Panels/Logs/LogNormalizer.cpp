#include "App/Panels/Logs/LogNormalizer.h"

#include <cstddef>

namespace obrisk::LogNormalizer {

namespace {

constexpr bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool isHexLetter(char c) noexcept {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool isHex(char c) noexcept {
    return isDigit(c) || isHexLetter(c);
}
constexpr bool isAlnum(char c) noexcept {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::size_t uuidLength = 36;

// 8-4-4-4-12 hexadecimal digits of either case from `at`; nothing is asked of the byte after.
bool isUUID(std::string_view text, std::size_t at) noexcept {
    for (std::size_t offset = 0; offset < uuidLength; ++offset) {
        char c = text[at + offset];
        bool dash = offset == 8 || offset == 13 || offset == 18 || offset == 23;
        if (dash ? c != '-' : !isHex(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string normalize(std::string_view message) {
    std::string key;
    key.reserve(message.size());
    const std::size_t size = message.size();
    std::size_t i = 0;
    while (i < size) {
        const char c = message[i];
        if (!isHex(c)) {
            key.push_back(c);
            ++i;
            continue;
        }
        if ((i == 0 || !isAlnum(message[i - 1])) && i + uuidLength <= size && isUUID(message, i)) {
            key.append("{uuid}");
            i += uuidLength;
            continue;
        }
        if (c == '0' && i + 2 < size && (message[i + 1] == 'x' || message[i + 1] == 'X') &&
            isHex(message[i + 2])) {
            key.append("0x#");
            i += 2;
            while (i < size && isHex(message[i])) {
                ++i;
            }
            continue;
        }
        if (isHexLetter(c)) {
            key.push_back(c);
            ++i;
            continue;
        }
        while (i < size && isDigit(message[i])) {
            ++i;
        }
        key.push_back('#');
    }
    return key;
}

} // namespace obrisk::LogNormalizer
