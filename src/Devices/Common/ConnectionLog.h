#pragma once

// The session events of every device ("selected", "connecting", "live", "ended", ...), kept in
// memory and written to the system log at information level. Thread-safe.
//
//   log.record("connecting", "iPhone 16", "Waiting for device ownership and a fresh frame");
//   // -> "0.000 iPhone 16 connecting: Waiting for device ownership and a fresh frame"

#include "Runtime/Clock.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class ConnectionLog {
public:
    explicit ConnectionLog(Clock& clock = Clock::live()) : clock_(clock) { }

    void record(const std::string& event, const std::string& device, const std::string& reason);

    // Every line so far, oldest first.
    std::vector<std::string> lines() const;
    // The lines' event words and devices, for tests: "device event: reason" without the time.
    std::vector<std::string> events() const;

private:
    Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<Clock::TimePoint> first_;
    std::vector<std::string> lines_;
    std::vector<std::string> events_;
};

} // namespace obrisk
