/*
 * Cuts, splits and parses UTF-8 text without changing its input. The splitting functions build on
 * each other: breakLength recognises one line break, lines cuts at those breaks, and fields cuts
 * the resulting lines again at spaces and tabs. Both return views into the caller's text, which
 * must outlive them.
 */
#include "Devices/Web/WebText.h"

#include "Runtime/Graphemes.h"

#include <charconv>

namespace obrisk::webText {

std::string cut(std::string_view text, std::size_t count) {
    const std::size_t kept = graphemePrefix(text, count);
    if (kept >= text.size()) {
        return std::string(text);
    }
    return std::string(text.substr(0, kept)) + "\u2026";
}

namespace webTextDetail {
// The byte length of a line break starting at `at`, or 0.
std::size_t breakLength(std::string_view text, std::size_t at) noexcept {
    // `at` must lie inside the text. The unsigned copy matters where char is signed: a negative
    // value would never equal 0xC2 or 0xE2.
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\r') {
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    }
    if (c == '\n' || c == '\v' || c == '\f') {
        return 1;
    }
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
        return 2;
    }
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const auto third = static_cast<unsigned char>(text[at + 2]);
        // Other characters share the first two bytes: the ellipsis that cut adds is E2 80 A6 and
        // breaks nothing.
        return third == 0xA8 || third == 0xA9 ? 3 : 0;
    }
    return 0;
}
} // namespace webTextDetail

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = webTextDetail::breakLength(text, at);
        if (length == 0) {
            // One byte at a time is enough: in valid UTF-8 no break sequence can begin inside
            // another character.
            ++at;
            continue;
        }
        if (at > start) {
            out.push_back(text.substr(start, at - start));
        }
        at += length;
        start = at;
    }
    if (start < text.size()) {
        out.push_back(text.substr(start));
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (const auto piece : lines(line)) {
        std::size_t start = 0;
        // Runs one step past the last byte, so that the end of the piece closes the last field as
        // a space would.
        for (std::size_t at = 0; at <= piece.size(); ++at) {
            if (at == piece.size() || piece[at] == ' ' || piece[at] == '\t') {
                if (at > start) {
                    out.push_back(piece.substr(start, at - start));
                }
                start = at + 1;
            }
        }
    }
    return out;
}

bool readInteger(std::string_view text, long long& out) noexcept {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return false;
    }
    // Checked before parsing, or "+-5" would lose its plus and pass as -5.
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // from_chars takes no '+'.
    const std::string_view parsed = text.front() == '+' ? text.substr(1) : text;
    // A number too large for long long fails here and leaves `out` as it was.
    const auto result = std::from_chars(parsed.data(), parsed.data() + parsed.size(), out);
    return result.ec == std::errc{} && result.ptr == parsed.data() + parsed.size();
}

} // namespace obrisk::webText
