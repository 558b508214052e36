#include "DeviceControl/Protocol/ControlMeter.h"

namespace obrisk {

void ControlMeter::addQueued(Duration duration) {
    queued_.fetch_add(duration.count(), std::memory_order_relaxed);
}

void ControlMeter::addDevice(Duration duration) {
    device_.fetch_add(duration.count(), std::memory_order_relaxed);
}

ControlMeter::Duration ControlMeter::queued() const {
    return Duration(queued_.load(std::memory_order_relaxed));
}

ControlMeter::Duration ControlMeter::device() const {
    return Duration(device_.load(std::memory_order_relaxed));
}

void ControlMeter::addRecoveries(std::int64_t count) {
    recovered_.fetch_add(count, std::memory_order_relaxed);
}

std::int64_t ControlMeter::recoveries() const {
    return recovered_.load(std::memory_order_relaxed);
}

} // namespace obrisk
