/*
 * Builds wire bytes for tests from numbers, text or joined pieces, and prints them as spaced hex
 * so that two sequences can be compared by eye.
 */
#pragma once

#include "EmulatorGRPC/WireBytes.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace obrisk::test {

inline WireBytes bytes(std::initializer_list<int> values) {
    WireBytes out;
    for (int v : values) {
        // Keeps the low eight bits: 256 becomes 0 and -1 becomes 0xFF.
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

inline WireBytes bytesOf(std::string_view text) {
    return WireBytes(text.begin(), text.end());
}

inline WireBytes concat(std::initializer_list<WireBytes> parts) {
    WireBytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline std::string hex(const WireBytes& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (auto b : data) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        // High nibble first, so {0, 31} gives "00 1F".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace obrisk::test
