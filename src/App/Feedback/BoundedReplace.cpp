/*
 * Runs a compiled ICU pattern over text under two limits and holds the small text helpers around
 * it. apply makes a fresh matcher and tries the whole text first; when that run fails, it goes
 * line by line with the same matcher, and both stages draw on one PassBudget through the match
 * callback. replaceWithin reports a stopped run as an empty optional, which apply answers first
 * with the line stage, then by dropping the line's content.
 */
#include "App/Feedback/BoundedReplace.h"

#include "DeviceControl/Screen/ScreenText.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

namespace obrisk {

namespace {

// Counts the matcher's time units across every run of one pass and stops the matcher when the
// pass's budget is spent.
struct PassBudget {
    std::int32_t remaining;

    static UBool tick(const void* context, int32_t /*steps*/) {
        // ICU passes the context back as a const pointer; the budget it points to is a non-const
        // local of apply, so counting it down here is allowed.
        auto* budget = const_cast<PassBudget*>(static_cast<const PassBudget*>(context));
        // Returning false makes ICU end the match with a failure status, which replaceWithin turns
        // into an empty result.
        return --budget->remaining > 0;
    }
};

// Replaces every match in `input`, or nothing when the run hit its time limit or the pass budget.
std::optional<icu::UnicodeString> replaceWithin(icu::RegexMatcher& matcher, const icu::UnicodeString& input,
                                                const icu::UnicodeString& replacement, std::int32_t units,
                                                bool& matched) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `input` without copying it, so the string must outlive the run.
    matcher.reset(input);
    // ICU reads a limit of 0 as no limit at all, hence the minimum of 1.
    matcher.setTimeLimit(std::max<std::int32_t>(units, 1), status);
    icu::UnicodeString output;
    bool any = false;
    while (matcher.find(status)) {
        any = true;
        matcher.appendReplacement(output, replacement, status);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
    }
    // find also returns false when it is stopped, so only the status tells a finished scan from
    // one cut short with matches still ahead.
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    matched = matched || any;
    if (!any) {
        return input;
    }
    matcher.appendTail(output);
    return output;
}

} // namespace

BoundedReplace::BoundedReplace(const icu::UnicodeString& pattern, icu::UnicodeString replacement)
    : replacement_(std::move(replacement)) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, where, status));
    if (U_FAILURE(status) || !compiled) {
        throw std::logic_error(fmt::format("pattern {} does not compile: {} at offset {}", toUTF8(pattern),
                                           u_errorName(status), where.offset));
    }
    pattern_ = std::move(compiled);
}

bool BoundedReplace::apply(icu::UnicodeString& text) const {
    if (text.isEmpty()) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
    if (U_FAILURE(status) || !matcher) {
        // Without a matcher nothing can be vouched for.
        text.remove();
        return true;
    }
    // For 1000 code units this gives 50 + 1000 / 200 = 55 units, and a pass budget of 110: a
    // whole-text run that uses up its 55 leaves about as much for the lines.
    const std::int32_t wholeUnits = BoundedReplace::unitsFor(wholeTextBaseUnits, text.length());
    PassBudget budget{2 * wholeUnits};
    matcher->setMatchCallback(&PassBudget::tick, &budget, status);

    bool matched = false;
    if (auto whole = replaceWithin(*matcher, text, replacement_, wholeUnits, matched)) {
        if (matched) {
            text = std::move(*whole);
        }
        return matched;
    }

    // The whole text ran out of time: clean it line by line and blank the lines that still do.
    icu::UnicodeString output;
    bool changed = false;
    std::int32_t start = 0;
    const std::int32_t length = text.length();
    while (start <= length) {
        std::int32_t end = text.indexOf(char16_t(u'\n'), start);
        if (end < 0) {
            end = length;
        }
        icu::UnicodeString line(text, start, end - start);
        bool lineMatched = false;
        std::optional<icu::UnicodeString> cleaned;
        if (budget.remaining > 0) {
            cleaned = replaceWithin(*matcher, line, replacement_,
                                    BoundedReplace::unitsFor(lineBaseUnits, line.length()), lineMatched);
        }
        if (cleaned) {
            output.append(*cleaned);
            changed = changed || lineMatched;
        } else {
            // The line's content is dropped here; an empty line loses nothing and is no change.
            changed = changed || !line.isEmpty();
        }
        // The newline is kept even after a blanked line, so the number of lines stays the same.
        if (end < length) {
            output.append(char16_t(u'\n'));
        }
        start = end + 1;
    }
    text = std::move(output);
    return changed;
}

icu::UnicodeString escapedLiteral(std::string_view utf8) {
    icu::UnicodeString source = toUnicode(utf8);
    icu::UnicodeString escaped;
    for (std::int32_t at = 0; at < source.length();) {
        UChar32 character = source.char32At(at);
        // Characters beyond the basic plane take two code units, so the step varies.
        at += U16_LENGTH(character);
        bool plain = character >= 0x80 || (character >= u'0' && character <= u'9') ||
                     (character >= u'a' && character <= u'z') || (character >= u'A' && character <= u'Z');
        if (plain) {
            escaped.append(character);
        } else {
            escaped.append(toUnicode(fmt::format("\\x{{{:02X}}}", static_cast<unsigned>(character))));
        }
    }
    return escaped;
}

icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    // Fewer bytes than the limit means fewer characters too.
    if (text.size() <= count) {
        return std::string(text);
    }
    auto characters = screentext::graphemes(text);
    if (characters.size() <= count) {
        return std::string(text);
    }
    // The clusters are views into `text`, so the first one left out marks where the kept bytes
    // end: with clusters of 3, 1 and 1 bytes and a count of 2, the cut falls at byte 4.
    const char* end = characters[count].data();
    return std::string(text.data(), static_cast<std::size_t>(end - text.data()));
}

} // namespace obrisk
