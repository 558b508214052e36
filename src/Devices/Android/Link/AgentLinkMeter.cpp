#include "Devices/Android/Link/AgentLinkMeter.h"

#include <algorithm>

namespace obrisk {

void AgentLinkMeter::record(std::int64_t bytes, std::uint64_t sentNanos, std::uint64_t arrivalNanos) {
    double lag = (static_cast<double>(arrivalNanos) - static_cast<double>(sentNanos)) / 1'000'000.0;
    std::lock_guard lock(mutex_);
    bytes_ += bytes;
    lags_.push_back(lag);
}

LinkSample AgentLinkMeter::drain() {
    std::lock_guard lock(mutex_);
    LinkSample sample;
    sample.bytes = bytes_;
    if (lags_.empty()) {
        sample.stalled = hadFrames_;
        hadFrames_ = false;
    } else {
        double smallest = *std::min_element(lags_.begin(), lags_.end());
        double last = lags_.back();
        hadFrames_ = true;
        if (windowMins_.size() == baselineWindows) {
            windowMins_.pop_front();
        }
        windowMins_.push_back(smallest);
        double baseline = *std::min_element(windowMins_.begin(), windowMins_.end());
        sample.frames = static_cast<std::int64_t>(lags_.size());
        sample.lagGrowthMs = previousEnd_ ? last - *previousEnd_ : 0;
        sample.queueDelayMs = std::max(last - baseline, 0.0);
        sample.lateFrames = std::count_if(lags_.begin(), lags_.end(),
                                          [baseline](double lag) { return lag - baseline > lateMs; });
        previousEnd_ = last;
    }
    bytes_ = 0;
    lags_.clear(); // keeps its storage: steady streaming allocates nothing per window
    return sample;
}

} // namespace obrisk
