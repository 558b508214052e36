/*
 * Cuts text into lines, parses whole strings as numbers, and checks or repairs UTF-8. The number
 * parsers accept a string only if all of it is consumed. Validation and lossy decoding share one
 * scanner, so they agree on what is malformed. The split lines are views into the caller's text,
 * which must outlive them.
 */
#include "EmulatorGRPC/TextScan.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>

namespace obrisk::textscan {

namespace {

// Length of the line break starting at i, or 0 when none starts there.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
    // Plain char may be signed, in which case the comparisons with 0xC2 and 0xE2 below would never
    // match.
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
        // CR LF counts as one break of two bytes.
        return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    }
    if (c == '\n' || c == 0x0B || c == 0x0C) {
        return 1;
    }
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
        return 2;
    }
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        auto d = static_cast<unsigned char>(text[i + 2]);
        if (d == 0xA8 || d == 0xA9) {
            return 3;
        }
    }
    return 0;
}

// Number of bytes of the (possibly truncated) valid prefix of a UTF-8 sequence at i,
// and whether it is complete.
std::pair<std::size_t, bool> scanScalar(std::span<const std::uint8_t> b, std::size_t i) {
    // The caller guarantees that i lies inside the span.
    auto lead = b[i];
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t need = 0;
    // These bounds apply to the second byte only. Raising the lower one after E0 and F0 shuts out
    // overlong forms; dropping the upper one shuts out surrogates after ED and values above
    // U+10FFFF after F4.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            lo = 0xA0;
        }
        if (lead == 0xED) {
            hi = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            lo = 0x90;
        }
        if (lead == 0xF4) {
            hi = 0x8F;
        }
    } else {
        // Stray continuation bytes and the leads C0, C1 and F5 to FF can start no sequence, so
        // each is an error of one byte.
        return {1, false};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= b.size()) {
            return {k, false};
        }
        auto c = b[i + k];
        auto low = k == 1 ? lo : std::uint8_t{0x80};
        auto high = k == 1 ? hi : std::uint8_t{0xBF};
        if (c < low || c > high) {
            // The offending byte is not counted, so it is scanned again as a possible start. E2 82
            // 41 gives an error of two bytes, then a valid "A".
            return {k, false};
        }
    }
    return {need + 1, true};
}

} // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        auto brk = lineBreakAt(text, i);
        if (brk == 0) {
            ++i;
            continue;
        }
        // Drops empty lines: "a", CR LF, LF, "b" gives just "a" and "b".
        if (i > start) {
            lines.push_back(text.substr(start, i - start));
        }
        i += brk;
        start = i;
    }
    // The last line needs no break after it.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because an unsigned overflow would wrap silently to a small
        // number.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive: -9223372036854775808 is
        // accepted, +9223372036854775808 is not.
        if (magnitude > maxPositive + 1) {
            return std::nullopt;
        }
        // The minimum is returned by name because its magnitude does not fit the signed type and
        // could not be negated there.
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod would skip leading white space; the readers here refuse it.
    auto first = static_cast<unsigned char>(text[0]);
    if (first == ' ' || (first >= '\t' && first <= '\r')) {
        return std::nullopt;
    }
    // strtod honours the global locale; the "C" locale object makes the reading fixed.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    // strtod_l needs a terminating null, which a view does not promise.
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    double value = strtod_l(copy.c_str(), &end, cLocale);
    // Anything left over refuses the text, as in "1.5x". Infinities and NaN do get through,
    // "1e999" being read as infinity, so a caller that needs a finite number has to check for it.
    if (end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    return value;
}

std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Only a starting size: an invalid byte can turn into three, so the output may outgrow the
    // input.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto [length, complete] = scanScalar(bytes, i);
        if (complete) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            out.append("\xEF\xBF\xBD");
        }
        // The length is at least one even for an error, so the loop always moves on.
        i += length;
    }
    return out;
}

bool isValidUTF8(std::string_view text) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto [length, complete] = scanScalar(bytes, i);
        if (!complete) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace obrisk::textscan
