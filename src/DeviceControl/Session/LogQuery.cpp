#include "DeviceControl/Session/LogQuery.h"

#include "DeviceControl/Screen/ScreenText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace obrisk {
namespace {

// A pattern typed by someone else must not hold a log read hostage: each line gets this many
// steps of the match engine (about milliseconds), and a line that runs out counts as no match.
constexpr std::int32_t regexStepsPerLine = 25;

std::optional<ControlLogLevel> levelNamed(const std::string& lowered) {
    if (lowered == "debug") {
        return ControlLogLevel::debug;
    }
    if (lowered == "info") {
        return ControlLogLevel::info;
    }
    if (lowered == "warn" || lowered == "warning") {
        return ControlLogLevel::warning;
    }
    if (lowered == "error") {
        return ControlLogLevel::error;
    }
    if (lowered == "fault") {
        return ControlLogLevel::fault;
    }
    return std::nullopt;
}

std::vector<std::string> folded(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const std::string& word : words) {
        out.push_back(screentext::caseFolded(word));
    }
    return out;
}

bool occurs(const std::string& foldedHaystack, const std::string& foldedNeedle) {
    return !foldedNeedle.empty() && foldedHaystack.find(foldedNeedle) != std::string::npos;
}

} // namespace

// The query text as characters (grapheme clusters) over its UTF-16 form.
struct LogQuery::Parser {
    icu::UnicodeString text;
    std::vector<std::int32_t> bounds; // bounds[i] to bounds[i + 1] is character i

    explicit Parser(std::string_view utf8)
        : text(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), std::int32_t(utf8.size())))) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> characters(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        bounds.push_back(0);
        if (U_FAILURE(status)) {
            // Without break rules, code points stand in for characters.
            for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
                bounds.push_back(text.moveIndex32(at, 1));
            }
            return;
        }
        characters->setText(text);
        characters->first();
        for (std::int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) {
            bounds.push_back(at);
        }
    }

    std::size_t count() const { return bounds.size() - 1; }
    bool is(std::size_t i, char16_t c) const {
        return bounds[i + 1] - bounds[i] == 1 && text.charAt(bounds[i]) == c;
    }
    bool isWhitespace(std::size_t i) const { return u_isUWhiteSpace(text.char32At(bounds[i])); }
    std::string utf8(std::size_t from, std::size_t to) const {
        std::string out;
        text.tempSubStringBetween(bounds[from], bounds[to]).toUTF8String(out);
        return out;
    }

    // Where the pattern that opens at `open` ends: the first pattern character is never looked
    // at, a backslash hides the character after it, and a closing slash must end the text or be
    // followed by whitespace; a slash followed by anything else means there is no pattern.
    std::optional<std::size_t> patternEnd(std::size_t open) const {
        std::size_t at = open + 2;
        while (at < count()) {
            if (is(at, u'\\')) {
                at += 2;
            } else if (is(at, u'/')) {
                if (at + 1 == count() || isWhitespace(at + 1)) {
                    return at;
                }
                return std::nullopt;
            } else {
                ++at;
            }
        }
        return std::nullopt;
    }
};

LogQuery::LogQuery(std::string_view query) {
    Parser parser(query);
    auto addPattern = [&](std::size_t from, std::size_t to) {
        if (to - from > maxPatternLength) {
            regex_.reset();
            pattern_.reset();
            hint_ = "Patterns are limited to " + std::to_string(maxPatternLength) + " characters.";
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        icu::UnicodeString source = parser.text.tempSubStringBetween(parser.bounds[from], parser.bounds[to]);
        std::shared_ptr<const icu::RegexPattern> compiled(
            icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, where, status));
        if (U_FAILURE(status) || !compiled) {
            regex_.reset();
            pattern_.reset();
            hint_ = "That pattern isn't a valid regex yet.";
            return;
        }
        regex_ = std::move(compiled);
        pattern_ = parser.utf8(from, to);
    };
    auto addToken = [&](std::size_t from, std::size_t to) {
        bool negated = false;
        if (to - from > 1 && parser.is(from, u'-')) {
            negated = true;
            ++from;
        }
        std::string word = parser.utf8(from, to);
        for (std::size_t colon = from; colon < to; ++colon) {
            if (!parser.is(colon, u':')) {
                continue;
            }
            std::string key = screentext::lowercased(parser.utf8(from, colon));
            if (key != "level" && key != "app") {
                break;
            }
            std::string value = parser.utf8(colon + 1, to);
            if (value.empty()) {
                return;
            }
            if (key == "app") {
                (negated ? excludedApps_ : apps_).push_back(std::move(value));
            } else if (auto level = levelNamed(screentext::lowercased(value))) {
                minimum_ = level;
            } else {
                hint_ = "Levels are debug, info, warn, error, fault.";
            }
            return;
        }
        (negated ? excluded_ : terms_).push_back(std::move(word));
    };

    std::size_t at = 0;
    while (at < parser.count()) {
        if (parser.isWhitespace(at)) {
            ++at;
            continue;
        }
        if (parser.is(at, u'/')) {
            if (auto end = parser.patternEnd(at)) {
                addPattern(at + 1, *end);
                at = *end + 1;
                continue;
            }
        }
        std::size_t end = at;
        while (end < parser.count() && !parser.isWhitespace(end)) {
            ++end;
        }
        addToken(at, end);
        at = end;
    }
    foldedTerms_ = folded(terms_);
    foldedExcluded_ = folded(excluded_);
    foldedApps_ = folded(apps_);
    foldedExcludedApps_ = folded(excludedApps_);
}

bool LogQuery::isEmpty() const noexcept {
    return terms_.empty() && excluded_.empty() && apps_.empty() && excludedApps_.empty() && !minimum_ &&
           !regex_;
}

bool LogQuery::matches(const ControlLogLine& line) const {
    if (minimum_ && rank(line.level) < rank(*minimum_)) {
        return false;
    }
    // The cheap process tests come first; the message is folded only when a word needs it.
    std::string process = line.process ? screentext::caseFolded(*line.process) : std::string();
    if (!foldedApps_.empty() && std::none_of(foldedApps_.begin(), foldedApps_.end(),
                                             [&](const auto& app) { return occurs(process, app); })) {
        return false;
    }
    if (std::any_of(foldedExcludedApps_.begin(), foldedExcludedApps_.end(),
                    [&](const auto& app) { return occurs(process, app); })) {
        return false;
    }
    if (!foldedTerms_.empty() || !foldedExcluded_.empty()) {
        std::string message = screentext::caseFolded(line.message);
        auto inLine = [&](const std::string& word) { return occurs(message, word) || occurs(process, word); };
        if (!std::all_of(foldedTerms_.begin(), foldedTerms_.end(), inLine)) {
            return false;
        }
        if (std::any_of(foldedExcluded_.begin(), foldedExcluded_.end(), inLine)) {
            return false;
        }
    }
    return !regex_ || patternFinds(line.message);
}

bool LogQuery::patternFinds(const std::string& message) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), std::int32_t(message.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(regex_->matcher(text, status));
    if (U_FAILURE(status) || !matcher) {
        return false;
    }
    matcher->setTimeLimit(regexStepsPerLine, status);
    bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

} // namespace obrisk
