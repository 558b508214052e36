#pragma once

// The text rules every web reader shares: cutting page texts by the characters a person counts,
// and splitting device output into lines at every kind of line break.

#include <string>
#include <string_view>
#include <vector>

namespace obrisk::webText {

// `text` whole when it has at most `count` characters, else its first `count` and "…".
std::string cut(std::string_view text, std::size_t count);
// The non-empty lines of `text`, split at LF, VT, FF, CR, CR LF, U+0085, U+2028 and U+2029.
std::vector<std::string_view> lines(std::string_view text);
// The runs between white space (space, tab and the line breaks above), empty ones left out.
std::vector<std::string_view> fields(std::string_view line);
// A decimal integer with an optional sign and digits only.
bool readInteger(std::string_view text, long long& out) noexcept;

} // namespace obrisk::webText
