// Text as a person counts it: user-perceived characters (extended grapheme clusters), so that a
// letter with its combining accents, a flag or a family emoji is one character.
#pragma once

#include <string_view>
#include <vector>

namespace obrisk {

// The characters of UTF-8 text, as views into it, in order.
std::vector<std::string_view> graphemes(std::string_view text);

} // namespace obrisk
