#include "DeviceControl/Session/ControlPlatformState.h"

#include "DeviceControl/Screen/ScreenText.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace obrisk::ControlPlatformState {

namespace {

constexpr std::string_view keyboardFlagPattern = R"(\b(?:mInputShown|mIsInputViewShown)=(true|false)\b)";
constexpr std::string_view springBoardLabel = "com.apple.springboard";

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The non-empty lines of the text, each as its white-space separated fields (byte ranges of the
// text). Bytes that are not UTF-8 count as ordinary characters.
std::vector<std::vector<std::string_view>> fieldsByLine(std::string_view text) {
    std::vector<std::vector<std::string_view>> lines(1);
    std::size_t fieldStart = std::string_view::npos;
    auto endField = [&](std::size_t at) {
        if (fieldStart != std::string_view::npos) {
            lines.back().push_back(text.substr(fieldStart, at - fieldStart));
        }
        fieldStart = std::string_view::npos;
    };
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (isLineBreak(c)) {
            endField(static_cast<std::size_t>(start));
            if (!lines.back().empty()) {
                lines.emplace_back();
            }
        } else if (c >= 0 && u_isUWhiteSpace(c)) {
            endField(static_cast<std::size_t>(start));
        } else if (fieldStart == std::string_view::npos) {
            fieldStart = static_cast<std::size_t>(start);
        }
    }
    endField(text.size());
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// A decimal signed 32-bit number: an optional sign, then ASCII digits only.
std::optional<std::int32_t> decimalInt32(std::string_view field) {
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    for (char c : field) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

std::optional<bool> keyboardShown(std::string_view inputMethodDump) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(keyboardFlagPattern.data(),
                                                      static_cast<std::int32_t>(keyboardFlagPattern.size()))),
        0, status));
    if (U_FAILURE(status) || !pattern) {
        return std::nullopt;
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(inputMethodDump.data(), static_cast<std::int32_t>(inputMethodDump.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) {
        return std::nullopt;
    }

    std::optional<bool> agreed;
    while (matcher->find(status) && U_SUCCESS(status)) {
        UErrorCode groupStatus = U_ZERO_ERROR;
        const icu::UnicodeString flag = matcher->group(1, groupStatus);
        if (U_FAILURE(groupStatus)) {
            continue;
        }
        const bool shown = flag == icu::UnicodeString(u"true");
        if (agreed && *agreed != shown) {
            return std::nullopt;
        }
        agreed = shown;
    }
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return agreed;
}

std::optional<std::int32_t> springBoardPID(std::string_view serviceListing) {
    std::optional<std::int32_t> found;
    int rows = 0;
    for (const auto& fields : fieldsByLine(serviceListing)) {
        if (fields.size() != 3 || screentext::lowercased(fields[2]) != springBoardLabel) {
            continue;
        }
        const auto pid = decimalInt32(fields[0]);
        if (!pid || *pid <= 0) {
            continue;
        }
        found = pid;
        ++rows;
    }
    if (rows != 1) {
        return std::nullopt;
    }
    return found;
}

} // namespace obrisk::ControlPlatformState
