#pragma once

// Unicode text rules of the screen model. Element labels come from every
// language a device can show, so case, whitespace and ordering go through ICU
// rather than byte comparisons. All strings are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::screentext {

// Unicode default lower-case mapping, independent of any locale.
std::string lowercased(std::string_view text);
// The same mapping where `text` lies, which plain ASCII text takes without a new string.
void lowercase(std::string& text);

// Folds case and canonical composition so that equal-ignoring-case strings
// compare equal byte for byte. Accents and widths stay significant.
std::string caseFolded(std::string_view text);

// Whether `needle` occurs in `haystack` ignoring case (canonically equivalent
// forms count as equal). An empty needle occurs nowhere.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// Whole-string equality ignoring case, with the same rules; two empty strings
// are equal.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The canonically composed form (NFC).
std::string composed(std::string_view text);

// Ascending order by the Unicode scalar values of the canonically composed
// forms; a strict weak order usable by std::stable_sort.
bool composedLess(std::string_view a, std::string_view b);

// The order a person's list of names reads in: their locale's collation (the
// root order when the locale is C or POSIX), ignoring case but not accents, so
// "éclair" stands beside "eclair", not after "zebra". Names that differ only in
// case are equal, so a stable sort keeps their order.
bool localizedCaseInsensitiveLess(std::string_view a, std::string_view b);

// The user-perceived characters (extended grapheme clusters) of the text, in
// order, each a view into `text`: "naïve" has five, whether its ï is one code
// point or an i followed by a combining diaeresis. Invalid UTF-8 bytes count
// as one character each.
std::vector<std::string_view> graphemes(std::string_view text);

// The number of user-perceived characters; graphemes(text).size().
std::size_t graphemeCount(std::string_view text);

} // namespace obrisk::screentext
