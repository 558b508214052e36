#include "Runtime/RecentLog.h"

#include "Runtime/Clock.h"

#include <algorithm>

namespace obrisk {

namespace {

std::size_t entryBytes(const RecentLogEntry& entry) {
    return entry.category.size() + entry.message.size();
}

} // namespace

RecentLog::RecentLog(std::size_t maxEntries, std::size_t maxBytes)
    : maxEntries_(std::max<std::size_t>(maxEntries, 1)), maxBytes_(maxBytes) { }

RecentLog& RecentLog::process() {
    static RecentLog log;
    return log;
}

void RecentLog::append(RecentLogEntry entry) {
    std::lock_guard lock(mutex_);
    const auto oldest = entry.time - window;
    bytes_ += entryBytes(entry);
    entries_.push_back(std::move(entry));
    while (!entries_.empty() &&
           (entries_.size() > maxEntries_ || bytes_ > maxBytes_ || entries_.front().time < oldest)) {
        bytes_ -= entryBytes(entries_.front());
        entries_.pop_front();
    }
}

std::vector<RecentLogEntry> RecentLog::since(std::chrono::system_clock::time_point from) const {
    std::lock_guard lock(mutex_);
    std::vector<RecentLogEntry> kept;
    for (const auto& entry : entries_) {
        if (entry.time >= from) {
            kept.push_back(entry);
        }
    }
    return kept;
}

namespace {

void feedRecentLog(LogLevel level, std::string_view subsystem, std::string_view category,
                   std::string_view message) {
    // The process's ring is fed by the logging facade, which no clock is passed to: its entries
    // carry the live clock's wall time.
    RecentLog::process().append({Clock::live().wallNow(), level, std::string(category), std::string(message),
                                 std::string(subsystem)});
}

} // namespace

void keepRecentLogs(bool keep) {
    setLogTap(keep ? &feedRecentLog : nullptr);
}

} // namespace obrisk
