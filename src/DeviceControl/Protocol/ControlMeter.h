#pragma once

// What one control call spent: time queued (before it ran, and waiting for a device's gate), time
// inside device operations, and how many element-tree reads needed their reader restarted. One
// meter per call, shared by reference by everything that serves the call; totals only grow and
// every operation is safe from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace obrisk {

class ControlMeter {
public:
    using Duration = std::chrono::nanoseconds;

    ControlMeter() = default;
    ControlMeter(const ControlMeter&) = delete;
    ControlMeter& operator=(const ControlMeter&) = delete;

    void addQueued(Duration duration);
    void addDevice(Duration duration);
    Duration queued() const;
    Duration device() const;

    void addRecoveries(std::int64_t count);
    std::int64_t recoveries() const;

private:
    // Each total on its own: nothing reads two of them as one.
    std::atomic<Duration::rep> queued_{0};
    std::atomic<Duration::rep> device_{0};
    std::atomic<std::int64_t> recovered_{0};
};

} // namespace obrisk
