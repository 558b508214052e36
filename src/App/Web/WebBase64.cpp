/*
 * Turns bytes into padded Base64 text and back. Both directions share one table, in which a
 * character's position is its six-bit value, and decoding gives up on the whole text at the first
 * misplaced or foreign character.
 */
#include "WebBase64.h"

namespace obrisk::WebBase64 {

namespace {
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    auto at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}
} // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 16 bytes reserve 18 / 3 * 4 = 24 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = std::uint32_t(bytes[i]) << 16;
        const std::size_t left = bytes.size() - i;
        if (left > 1) {
            group |= std::uint32_t(bytes[i + 1]) << 8;
        }
        if (left > 2) {
            group |= bytes[i + 2];
        }
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        // A missing byte becomes padding: the single byte 0x4D gives the indexes 19 and 16, so
        // "TQ==".
        out += left > 1 ? alphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    // An empty text passes and decodes to an empty vector, which is not the same answer as
    // nullopt.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only in the last group's final one or two places.
                if (!last || j < 2) {
                    return std::nullopt;
                }
                ++padding;
                // Padding still shifts, so the real bits end up where a full group has them:
                // "TQ==" leaves 0x4D0000, and its byte is read from bit 16 up.
                group <<= 6;
                continue;
            }
            if (padding > 0) {
                return std::nullopt;
            }
            const int value = valueOf(c);
            if (value < 0) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return out;
}

} // namespace obrisk::WebBase64
