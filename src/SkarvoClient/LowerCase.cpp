/*
 * Lowers pure ASCII text byte by byte and sends all other text through ICU's full case mapping,
 * which can change its length.
 */
#include "LowerCase.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace obrisk {

std::string lowerCased(std::string_view text) {
    bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    std::string out;
    // The root locale keeps language rules out: "I" becomes "i" even on a Turkish system.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

} // namespace obrisk
