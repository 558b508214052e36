#include "App/Panels/Logs/LogLineText.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace obrisk::LogLineText {

namespace {

// The locale's hour-minute-second pattern on the 24-hour clock: without its day-period field a
// 12-hour clock would read "01:36:37" at 13:36, so its hour becomes the 24-hour one, padded to two
// digits.
icu::UnicodeString localePattern(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString pattern;
    if (U_SUCCESS(status)) {
        pattern = generator->getBestPattern(icu::UnicodeString("jjmmss"), status);
    }
    if (U_FAILURE(status) || pattern.isEmpty()) {
        return icu::UnicodeString("HH:mm:ss");
    }
    std::string text;
    pattern.toUTF8String(text);
    std::string result;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') {
            quoted = !quoted;
        }
        if (!quoted && (c == 'a' || c == 'b' || c == 'B')) {
            continue;
        }
        if (!quoted && (c == 'h' || c == 'H' || c == 'k' || c == 'K')) {
            std::size_t run = 1;
            while (i + run < text.size() && text[i + run] == c) {
                ++run;
            }
            result.append(std::max<std::size_t>(run, 2), 'H');
            i += run - 1;
            continue;
        }
        result.push_back(c);
    }
    // The marker leaves its separating space behind, at either end (a plain, no-break or narrow
    // no-break space).
    {
        for (bool trimmed = true; trimmed;) {
            trimmed = false;
            for (std::string_view again :
                 {std::string_view(" "), std::string_view("\u00a0"), std::string_view("\u202f")}) {
                if (result.starts_with(again)) {
                    result.erase(0, again.size());
                    trimmed = true;
                }
                if (result.ends_with(again)) {
                    result.erase(result.size() - again.size());
                    trimmed = true;
                }
            }
        }
    }
    if (result.empty()) {
        result = "HH:mm:ss";
    }
    return icu::UnicodeString::fromUTF8(result);
}

icu::SimpleDateFormat* formatter() {
    static std::unique_ptr<icu::SimpleDateFormat> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::getDefault();
        auto made = std::make_unique<icu::SimpleDateFormat>(localePattern(locale), locale, status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("HH:mm:ss"), status);
        }
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return format.get();
}

} // namespace

std::string timePattern(const std::string& locale) {
    std::string text;
    localePattern(icu::Locale::createFromName(locale.c_str())).toUTF8String(text);
    return text;
}

std::string time(std::int64_t milliseconds) {
    icu::SimpleDateFormat* format = formatter();
    if (format == nullptr) {
        return {};
    }
    icu::UnicodeString shown;
    format->format(static_cast<UDate>(static_cast<double>(milliseconds)), shown);
    std::string text;
    shown.toUTF8String(text);
    return text;
}

std::string header(const LogRow& row) {
    return time(row.line.atMilliseconds) + "  " + LogEntry::sourceOf(row.line);
}

std::string repeatMark(const LogRow& row) {
    return row.count >= 2 ? "  x" + std::to_string(row.count) : std::string();
}

std::string message(const LogRow& row) {
    std::string text = row.line.message;
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace obrisk::LogLineText
