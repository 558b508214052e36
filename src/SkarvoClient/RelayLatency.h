#pragma once

// How long upward frames take from their arrival at the relay to the hub side taking them, in
// microseconds: the newest samples (at most 8192; the oldest 4096 go at once when full), safe to
// record from every link at the same time.
//
//   latency.record(arrivedAt);                  // arrivedAt read from the same clock
//   RelayLatency::Summary s = latency.summary(); // count, p50, p95, max

#include "Runtime/Clock.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace obrisk {

class RelayLatency {
public:
    static constexpr std::size_t sampleLimit = 8192;
    static constexpr std::size_t trimmedAtOnce = 4096;

    struct Summary {
        std::int64_t count = 0;
        double p50 = 0;
        double p95 = 0;
        double max = 0;
        friend bool operator==(const Summary&, const Summary&) = default;
    };

    explicit RelayLatency(Clock& clock = Clock::live()) : clock_(clock) { }
    RelayLatency(const RelayLatency&) = delete;
    RelayLatency& operator=(const RelayLatency&) = delete;

    Clock& clock() const noexcept { return clock_; }
    void record(Clock::TimePoint arrivedAt);
    Summary summary() const;

private:
    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<double> samples_; // oldest first
};

} // namespace obrisk
