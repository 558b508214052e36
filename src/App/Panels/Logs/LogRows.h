#pragma once

// What the log table shows: the entry kept for every accepted line (its source and normalized
// key beside it), the filter that admits entries, and the visible rows, in which consecutive
// repeats of one kind of line collapse into one row with a count.
//
//   LogRows rows;
//   rows.add(entry, filter);                       // hidden, added or bumped
//   LogRows fresh = LogRows::build(entries, filter);   // off the main thread, over a copy
//   rows.trim(oldest, filter);                     // the buffer dropped its oldest entries
//
// Values without locks. Moderately heavy: pulls the log query (ICU's forward declarations).

#include "App/Panels/Logs/LogMutes.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Session/LogQuery.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace obrisk {

struct LogEntry {
    ControlLogLine line;
    std::string source; // the process, or "system" without one
    std::string key; // the normalized message

    // The entry of a fetched line.
    static LogEntry of(ControlLogLine line);
    static std::string sourceOf(const ControlLogLine& line);
};

struct LogFilter {
    ControlLogLevel minimum = ControlLogLevel::debug;
    std::optional<std::set<std::string, std::less<>>> processes; // none: every source
    LogQuery query;
    LogMuteSet mutes;
    bool collapse = true;

    bool admits(const LogEntry& entry) const;
};

struct LogRow {
    ControlLogLine line; // the first line of the run
    int count = 1;
    std::int64_t last = 0; // milliseconds of the latest line
    std::string source;
    std::string key;

    // The message, and " (xN)" for a run of N > 1.
    std::string copyText() const;

    bool operator==(const LogRow&) const = default;
};

struct LogRows {
    enum class Outcome : unsigned char { hidden, added, bumped };

    std::vector<LogRow> rows;
    std::int64_t lines = 0; // the sum of the rows' counts

    Outcome add(const LogEntry& entry, const LogFilter& filter);
    // Takes back the admitted ones among the oldest entries, which the first rows hold.
    void trim(std::span<const LogEntry> dropped, const LogFilter& filter);
    // Removes the leading rows whose latest line is older than `milliseconds`.
    void drop(std::int64_t milliseconds);
    static LogRows build(const std::vector<LogEntry>& entries, const LogFilter& filter);
};

} // namespace obrisk
