#include "guest_text.h"

#include <cstdint>

namespace obrisk::perfprobe::guest_text {

namespace {

bool isWhiteSpace(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at `at`, or none.
bool decode(std::string_view text, std::size_t at, std::size_t length, std::uint32_t& out) {
    if (at + length > text.size()) {
        return false;
    }
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    static constexpr unsigned char kLeadMask[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    out = byte(0) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return false;
        }
        out = (out << 6) | (byte(i) & 0x3f);
    }
    return true;
}

// The length of a sequence led by this byte (white space needs at most three bytes).
std::size_t sequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : 0;
}

} // namespace

std::size_t at(std::string_view text, std::size_t position) {
    if (position >= text.size()) {
        return 0;
    }
    std::size_t length = sequenceLength(static_cast<unsigned char>(text[position]));
    std::uint32_t c = 0;
    return length != 0 && decode(text, position, length, c) && isWhiteSpace(c) ? length : 0;
}

std::string_view trim(std::string_view text) {
    while (std::size_t n = at(text, 0)) {
        text.remove_prefix(n);
    }
    // Every white space character ends in a byte below 0xc0, so stepping back one byte at
    // a time finds the start of the last character within three bytes.
    while (!text.empty()) {
        std::size_t n = 0;
        for (std::size_t length = 1; length <= 3 && length <= text.size() && n == 0; ++length) {
            if (at(text, text.size() - length) == length) {
                n = length;
            }
        }
        if (n == 0) {
            break;
        }
        text.remove_suffix(n);
    }
    return text;
}

std::string_view word(std::string_view text, std::size_t& cursor) {
    while (std::size_t n = at(text, cursor)) {
        cursor += n;
    }
    std::size_t start = cursor;
    while (cursor < text.size() && at(text, cursor) == 0) {
        ++cursor;
    }
    return text.substr(start, cursor - start);
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        out.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

std::vector<std::string_view> trimmedLines(std::string_view text) {
    std::vector<std::string_view> out;
    for (auto line : lines(text)) {
        line = trim(line);
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

} // namespace obrisk::perfprobe::guest_text
