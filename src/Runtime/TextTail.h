#pragma once

// The end of a long text, cut on a character boundary: what a reply keeps of a build's output.
//
//   std::string_view kept = text::lastCharacters(output, 16000);
//
// Light header: standard library only.

#include <cstddef>
#include <string_view>

namespace obrisk::text {

// The last `count` characters of UTF-8 `text` (all of it when shorter); a character is a lead byte
// with its continuation bytes.
inline std::string_view lastCharacters(std::string_view text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t seen = 0; at > 0 && seen < count;) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            ++seen;
        }
    }
    return text.substr(at);
}

} // namespace obrisk::text
