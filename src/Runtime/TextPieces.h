#pragma once

// Small text cutters shared by the readers of tool output.
//
//   for (std::string_view line : textpieces::nonEmptyPieces(output, '\n')) { ... }
//   std::string_view value = textpieces::trimmedBlanks("  420\t");   // "420"

#include <string_view>
#include <vector>

namespace obrisk::textpieces {

// The pieces between separators, empty ones left out.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator);
// Spaces and tabs removed at both ends (line ends stay).
std::string_view trimmedBlanks(std::string_view text);

} // namespace obrisk::textpieces
