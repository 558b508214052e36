/*
 * Keeps raw elapsed times under a mutex and works out the percentiles only when a summary is asked
 * for, from a sorted copy.
 */
#include "RelayLatency.h"

#include <algorithm>

namespace obrisk {

void RelayLatency::record(Clock::TimePoint arrivedAt) {
    const auto elapsed = std::chrono::duration<double, std::micro>(clock_.now() - arrivedAt).count();
    std::lock_guard lock(mutex_);
    if (samples_.size() >= sampleLimit) {
        samples_.erase(samples_.begin(), samples_.begin() + trimmedAtOnce);
    }
    samples_.push_back(elapsed);
}

RelayLatency::Summary RelayLatency::summary() const {
    std::vector<double> sorted;
    {
        std::lock_guard lock(mutex_);
        sorted = samples_;
    }
    if (sorted.empty()) {
        return {};
    }
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // Integer indexes round down: 100 samples read positions 50, 95 and 99, while 20 read 10, 19
    // and 19, so p95 equals max.
    return {static_cast<std::int64_t>(n), sorted[n / 2], sorted[n * 95 / 100], sorted[n - 1]};
}

} // namespace obrisk
