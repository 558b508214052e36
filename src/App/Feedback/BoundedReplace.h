#pragma once

// One regular-expression replacement that can never stall its caller.
//
//   BoundedReplace rule(u"(?i)\\bBearer\\s++[^\\s,;\"}]++", u"Bearer [removed]");
//   icu::UnicodeString text = ...;
//   bool changed = rule.apply(text);
//
// Reports hold megabytes of logs and crash texts, and a pattern that backtracks badly on some
// input must not freeze a save. Every run carries an ICU time limit sized to the text. When the
// limit is hit on the whole text, the pass starts again line by line, each line with a limit of its
// own; a line that still runs out is blanked, never left as it was. The pass as a whole also has a
// budget: once it is spent, the lines not yet cleaned are blanked too.
//
// Internal to the feedback code: pulls ICU's regex header.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace obrisk {

class BoundedReplace {
public:
    // `pattern` uses ICU syntax; `replacement` is an ICU template ("$1" for a group). A pattern
    // that does not compile is a programming error: the constructor throws std::logic_error.
    BoundedReplace(const icu::UnicodeString& pattern, icu::UnicodeString replacement);

    // Replaces every non-overlapping match, scanning from the start. Returns whether the text
    // changed (a matched line that had to be blanked counts as a change).
    bool apply(icu::UnicodeString& text) const;

    // Work budgets in ICU time-limit units (about ten thousand matcher steps each): a fixed part
    // plus one unit for every `charactersPerUnit` characters of the text at hand.
    static constexpr std::int32_t wholeTextBaseUnits = 50;
    static constexpr std::int32_t lineBaseUnits = 5;
    static constexpr std::int32_t charactersPerUnit = 200;

    static std::int32_t unitsFor(std::int32_t base, std::int32_t length) {
        return base + length / charactersPerUnit;
    }

    const icu::RegexPattern& pattern() const noexcept { return *pattern_; }

private:
    std::shared_ptr<const icu::RegexPattern> pattern_;
    icu::UnicodeString replacement_;
};

// `text` as an ICU pattern that matches exactly that text: letters and digits stay, every other
// ASCII character is written as a hexadecimal escape, so ".", "(" or "+" in a path or a name
// match only themselves.
icu::UnicodeString escapedLiteral(std::string_view utf8);

icu::UnicodeString toUnicode(std::string_view utf8);
std::string toUTF8(const icu::UnicodeString& text);

// The first `count` user-perceived characters of `text` (all of it when shorter).
std::string firstCharacters(std::string_view text, std::size_t count);

} // namespace obrisk
