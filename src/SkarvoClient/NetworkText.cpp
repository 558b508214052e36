#include "NetworkText.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace obrisk::NetworkText {

namespace {

bool dropped(UChar32 scalar) {
    switch (u_charType(scalar)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool printableASCII(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

// Walks `text` scalar by scalar, appending what `keep` accepts to `out`; runs of printable ASCII
// (the bulk of most bodies) are copied whole. Stops once `out` holds `maxScalars` scalars.
template <class Keep>
void clean(std::string_view text, std::string& out, std::size_t maxScalars, Keep keep) {
    // The UTF-8 walker counts in 32 bits; no message of the relay wire comes near that size.
    text = text.substr(0, std::min<std::size_t>(text.size(), INT32_MAX));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t kept = 0;
    std::int32_t at = 0;
    while (at < length && kept < maxScalars) {
        std::int32_t run = at;
        while (run < length && printableASCII(bytes[run]) &&
               kept + static_cast<std::size_t>(run - at) < maxScalars) {
            ++run;
        }
        if (run > at) {
            out.append(text.data() + at, static_cast<std::size_t>(run - at));
            kept += static_cast<std::size_t>(run - at);
            at = run;
            continue;
        }
        std::int32_t start = at;
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) {
            out.append(replacement);
            ++kept;
        } else if (keep(scalar)) {
            out.append(text.data() + start, static_cast<std::size_t>(at - start));
            ++kept;
        }
    }
}

} // namespace

std::string line(std::string_view text, std::size_t max) {
    std::string out;
    out.reserve(std::min(text.size(), max * 4));
    clean(text, out, max, [](UChar32 scalar) { return !dropped(scalar); });
    return out;
}

Block block(std::string_view text, std::size_t maxBytes) {
    Block result;
    result.truncated = text.size() > maxBytes;
    if (result.truncated) {
        text = text.substr(0, maxBytes);
    }
    result.text.reserve(text.size());
    clean(text, result.text, text.size(),
          [](UChar32 scalar) { return scalar == U'\t' || scalar == U'\n' || !dropped(scalar); });
    return result;
}

} // namespace obrisk::NetworkText
