#pragma once

// The session events of every device ("selected", "connecting", "live", "ended", ...), written to
// the system log at information level and kept in memory as the process's own log is kept: at most
// 4,000 lines and about 1.5 MB, none more than 15 minutes older than the newest. Each line starts with
// the seconds since the log's first line. Thread-safe.
//
//   log.record("connecting", "iPhone 16", "Waiting for device ownership and a fresh frame");
//   // -> "0.000 seconds iPhone 16 connecting: Waiting for device ownership and a fresh frame"
//   log.record("live", "iPhone 16", "Session surface presented");   // 2.4 s later
//   // -> "2.400 seconds iPhone 16 live: Session surface presented"
//
// Event, device and reason are written as they are, without quoting.

#include "Runtime/Clock.h"
#include "Runtime/RecentLog.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class ConnectionLog {
public:
    explicit ConnectionLog(Clock& clock = Clock::live()) : clock_(clock) { }

    void record(const std::string& event, const std::string& device, const std::string& reason);

    // The lines kept, oldest first.
    std::vector<std::string> lines() const;
    // The kept lines without their time, for tests: "device event: reason".
    std::vector<std::string> events() const;

private:
    Clock& clock_;
    std::mutex mutex_;
    std::optional<Clock::TimePoint> began_;
    RecentLog kept_;
};

} // namespace obrisk
