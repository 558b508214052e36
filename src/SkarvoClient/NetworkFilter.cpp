/*
 * Splits the lower-cased query into words and walks the rows from last to first, copying those
 * that pass. The cheap tests on failure and app come before the text search. Row text and query
 * are lowered by the same function, so a plain substring search ignores case.
 */
#include "NetworkFilter.h"

#include "LowerCase.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace obrisk {

namespace {

// The pieces between Unicode white space (line breaks included), empty ones left out.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    std::int32_t at = 0;
    while (at < length) {
        std::int32_t before = at;
        UChar32 scalar = 0;
        // Moves `at` past one scalar; malformed bytes give a negative value and so stay inside the
        // word.
        U8_NEXT(bytes, at, length, scalar);
        if (scalar >= 0 && u_isUWhiteSpace(scalar)) {
            if (before > start) {
                out.emplace_back(text, static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(before - start));
            }
            // In "a  b" the second space finds `before` equal to `start` and adds no word.
            start = at;
        }
    }
    if (length > start) {
        out.emplace_back(text, static_cast<std::size_t>(start));
    }
    return out;
}

} // namespace

std::vector<NetworkRow> NetworkFilter::apply(const std::vector<NetworkRow>& rows) const {
    const auto words = tokens(lowerCased(query));
    std::vector<NetworkRow> kept;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (failuresOnly && !row->failed) {
            continue;
        }
        if (appID && row->appID != appID) {
            continue;
        }
        // True when there are no words, so a blank query filters nothing by text.
        bool matches = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
            return row->searchText.find(word) != std::string::npos;
        });
        if (matches) {
            kept.push_back(*row);
        }
    }
    return kept;
}

} // namespace obrisk
