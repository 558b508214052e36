#pragma once

// A free-text search over device log lines, as people type it in the log panel and agents pass it
// in device_logs' "contains":
//
//   LogQuery query("crash -heartbeat app:Maps -app:Safari level:warn /time(out|d)/");
//   query.matches(line);    // every word found, no excluded word, a Maps process, ...
//   query.hint();           // a sentence about a part that was left out, e.g. a broken pattern
//
// Words are found ignoring case, in the message or the process name. "-word" excludes, "app:x"
// and "-app:x" keep or drop process names containing x, "level:x" sets the lowest level, and one
// "/pattern/" (ICU syntax, case-insensitive) must match somewhere in the message. Building never
// fails: a part that cannot be used is left out and named in the hint.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace obrisk {

class LogQuery {
public:
    // The longest pattern, in characters, that is compiled.
    static constexpr std::size_t maxPatternLength = 200;

    LogQuery() = default;
    explicit LogQuery(std::string_view text);

    bool matches(const ControlLogLine& line) const;

    // No part that could drop a line; the hint does not count.
    bool isEmpty() const noexcept;

    const std::vector<std::string>& terms() const noexcept { return terms_; }
    const std::vector<std::string>& excluded() const noexcept { return excluded_; }
    const std::vector<std::string>& apps() const noexcept { return apps_; }
    const std::vector<std::string>& excludedApps() const noexcept { return excludedApps_; }
    const std::optional<ControlLogLevel>& minimum() const noexcept { return minimum_; }
    // The pattern text of the regular expression in use, if any.
    const std::optional<std::string>& pattern() const noexcept { return pattern_; }
    const std::optional<std::string>& hint() const noexcept { return hint_; }

private:
    struct Parser;
    bool patternFinds(const std::string& message) const;

    std::vector<std::string> terms_;
    std::vector<std::string> excluded_;
    std::vector<std::string> apps_;
    std::vector<std::string> excludedApps_;
    std::optional<ControlLogLevel> minimum_;
    std::optional<std::string> pattern_;
    std::optional<std::string> hint_;

    // Case-folded copies of the word lists, made once so that matching folds only the line.
    std::vector<std::string> foldedTerms_;
    std::vector<std::string> foldedExcluded_;
    std::vector<std::string> foldedApps_;
    std::vector<std::string> foldedExcludedApps_;
    // Compiled once; shared by copies of the query (a compiled pattern is immutable).
    std::shared_ptr<const icu::RegexPattern> regex_;
};

} // namespace obrisk
