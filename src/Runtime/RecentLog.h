#pragma once

// The process's own log of the last minutes, kept in memory so that a problem report can include
// it.
//
//   keepRecentLogs(true);                      // the app, at start: logMessage feeds the ring
//   auto entries = RecentLog::process().since(now - 15min);    // oldest first
//
// The ring holds at most 4,000 entries and about 1.5 MB of text, and lets go of entries more than
// 15 minutes older than the newest. Thread-safe. Light header: standard library and Log.h.

#include "Runtime/Log.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace obrisk {

struct RecentLogEntry {
    std::chrono::system_clock::time_point time;
    LogLevel level = LogLevel::info;
    std::string category;
    std::string message;
    std::string subsystem{logSubsystem};
};

class RecentLog {
public:
    static constexpr std::size_t maximumEntries = 4000;
    static constexpr std::size_t maximumBytes = 1'500'000;
    static constexpr std::chrono::seconds window{900};

    explicit RecentLog(std::size_t maxEntries = maximumEntries, std::size_t maxBytes = maximumBytes);

    // The ring that logMessage feeds while keepRecentLogs is on.
    static RecentLog& process();

    void append(RecentLogEntry entry);
    // The entries at or after `from`, oldest first.
    std::vector<RecentLogEntry> since(std::chrono::system_clock::time_point from) const;

private:
    mutable std::mutex mutex_;
    std::deque<RecentLogEntry> entries_;
    std::size_t bytes_ = 0;
    const std::size_t maxEntries_;
    const std::size_t maxBytes_;
};

// Whether logMessage also keeps what it writes in RecentLog::process() (as its tap); off until
// turned on.
void keepRecentLogs(bool keep);

} // namespace obrisk
