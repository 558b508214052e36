#include "DeviceControl/Protocol/ControlMeter.h"

namespace obrisk {

void ControlMeter::addQueued(Duration duration) {
    std::lock_guard lock(totalsLock_);
    queued_ += duration;
}

void ControlMeter::addDevice(Duration duration) {
    std::lock_guard lock(totalsLock_);
    device_ += duration;
}

ControlMeter::Duration ControlMeter::queued() const {
    std::lock_guard lock(totalsLock_);
    return queued_;
}

ControlMeter::Duration ControlMeter::device() const {
    std::lock_guard lock(totalsLock_);
    return device_;
}

void ControlMeter::addRecoveries(std::int64_t count) {
    std::lock_guard lock(recoveredLock_);
    recovered_ += count;
}

std::int64_t ControlMeter::recoveries() const {
    std::lock_guard lock(recoveredLock_);
    return recovered_;
}

} // namespace obrisk
