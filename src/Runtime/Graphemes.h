// Text as a person counts it: user-perceived characters (extended grapheme clusters), so that a
// letter with its combining accents, a flag or a family emoji is one character.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace obrisk {

// The characters of UTF-8 text, as views into it, in order.
std::vector<std::string_view> graphemes(std::string_view text);
// The bytes of the first `count` characters (all of `text` when it has no more), found without
// walking past them: a cut of a long text costs what the kept part costs.
std::size_t graphemePrefix(std::string_view text, std::size_t count);

} // namespace obrisk
