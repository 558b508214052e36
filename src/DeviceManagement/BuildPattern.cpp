#include "DeviceManagement/BuildPattern.h"

#include "DeviceManagement/DeviceManagementError.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace obrisk {

namespace buildPatternDetail {

// Steps of ICU's match engine per match: far beyond any real project file, yet bounded.
constexpr std::int32_t stepLimit = 20000;

std::string utf8(const icu::UnicodeString& text, std::int32_t begin, std::int32_t end) {
    std::string out;
    text.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// A matcher over `input` (which must outlive it) that gives up after the step limit.
std::unique_ptr<icu::RegexMatcher> limitedMatcher(const icu::RegexPattern& pattern,
                                                  const icu::UnicodeString& input) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_SUCCESS(status) && matcher) {
        matcher->setTimeLimit(stepLimit, status);
    }
    if (U_FAILURE(status) || !matcher) {
        throw DeviceManagementError::invalidInput("A project file could not be matched");
    }
    return matcher;
}

} // namespace buildPatternDetail

BuildPattern::BuildPattern(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    pattern_.reset(icu::RegexPattern::compile(buildPatternDetail::unicode(pattern), 0, where, status));
    if (U_FAILURE(status) || !pattern_) {
        throw std::logic_error("a build pattern does not compile: " + std::string(pattern));
    }
}

BuildPattern::~BuildPattern() = default;

std::vector<BuildPattern::Match> BuildPattern::findAll(std::string_view text) const {
    using buildPatternDetail::utf8;
    const icu::UnicodeString input = buildPatternDetail::unicode(text);
    auto matcher = buildPatternDetail::limitedMatcher(*pattern_, input);
    UErrorCode status = U_ZERO_ERROR;
    std::vector<Match> found;
    // Byte offsets follow the UTF-16 ones segment by segment, so the whole text is converted once.
    std::int32_t unitsSeen = 0;
    std::size_t bytesSeen = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int32_t start = matcher->start(status);
        const std::int32_t end = matcher->end(status);
        Match match;
        bytesSeen += utf8(input, unitsSeen, start).size();
        match.begin = bytesSeen;
        match.text = utf8(input, start, end);
        match.end = bytesSeen + match.text.size();
        bytesSeen = match.end;
        unitsSeen = end;
        if (matcher->groupCount() >= 1 && matcher->start(1, status) >= 0) {
            match.group = utf8(input, matcher->start(1, status), matcher->end(1, status));
        }
        found.push_back(std::move(match));
    }
    if (U_FAILURE(status)) {
        throw DeviceManagementError::invalidInput("A project file took too long to read");
    }
    return found;
}

bool BuildPattern::matches(std::string_view text) const {
    const icu::UnicodeString input = buildPatternDetail::unicode(text);
    auto matcher = buildPatternDetail::limitedMatcher(*pattern_, input);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher->find(status);
    if (U_FAILURE(status)) {
        throw DeviceManagementError::invalidInput("A project file took too long to read");
    }
    return found;
}

} // namespace obrisk

#include <unicode/normalizer2.h>

namespace obrisk {

namespace buildPatternDetail {

std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) {
        return std::string(text);
    }
    const icu::UnicodeString input = unicode(text);
    if (nfc->isNormalized(input, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    status = U_ZERO_ERROR;
    icu::UnicodeString normal = nfc->normalize(input, status);
    std::string out;
    normal.toUTF8String(out);
    return U_SUCCESS(status) ? out : std::string(text);
}

} // namespace buildPatternDetail

bool canonicalLess(std::string_view left, std::string_view right) {
    // UTF-8 byte order is scalar-value order.
    return buildPatternDetail::composed(left) < buildPatternDetail::composed(right);
}

} // namespace obrisk
