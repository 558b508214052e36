#pragma once

// Bytes as lower-case hexadecimal text, so a binary reply part can travel in a line of JSON.

#include <string>
#include <string_view>

namespace obrisk::testing {

inline std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

} // namespace obrisk::testing
