// Text helpers of the guest parsers: lines, and white space as they read it, the characters with
// the Unicode White_Space property in UTF-8 (tab, line breaks, the no-break space, the em space
// and the rest), so that a word ends and a name is trimmed at every one of them, not only at
// ASCII blanks.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace obrisk::perfprobe::guest_text {

// The byte length of the white space character that starts at `at`, or 0.
std::size_t at(std::string_view text, std::size_t at);
std::string_view trim(std::string_view text);
// Skips white space from `cursor` and returns the next word, moving the cursor past it; an
// empty word when none is left.
std::string_view word(std::string_view text, std::size_t& cursor);
// Lines split at LF with a CR before it dropped.
std::vector<std::string_view> lines(std::string_view text);
// The lines trimmed of white space, empty ones left out.
std::vector<std::string_view> trimmedLines(std::string_view text);

} // namespace obrisk::perfprobe::guest_text
