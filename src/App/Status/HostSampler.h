#pragma once

// What one running simulator or emulator costs this machine right now: the CPU use and physical
// footprint of its host processes, each call compared with the readings of the call before.
//
//   HostSampler sampler(HostProcesses::proc());   // one per sampling loop, one device
//   HostUsage usage = co_await sampler.sample(DeviceKind::emulator, "emulator-5554");
//
// The runtime's process tree is listed on the first call and every third one after (and on every
// call while none is known); the calls between read only the known processes' counters. Phones
// have no host processes: every answer is empty. Calls of one sampler must not overlap; the
// process reads run on a thread of their own. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Contract/DeviceKind.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

struct HostUsage {
    std::set<std::int32_t> pids; // the processes measured in this call
    std::optional<double> cpuPercent; // 100 is one host core fully busy; none when nothing compares
    std::optional<std::uint64_t> memoryBytes; // summed footprint; none when nothing was measured
    bool operator==(const HostUsage&) const = default;
};

// One reading of a process: when it started (a reused pid is told apart), the CPU time used so
// far and when it was read (both in seconds), and its physical footprint.
struct ProcessCounters {
    std::uint64_t start = 0;
    double cpuSeconds = 0;
    double readAt = 0;
    std::uint64_t bytes = 0;
};

// The host's processes as the sampler reads them.
struct HostProcesses {
    // The runtime's processes from a fresh listing; nothing when the listing failed.
    std::function<std::optional<std::set<std::int32_t>>(DeviceKind kind, const std::string& deviceID)>
        runtime;
    // A live process's counters; nothing when it is gone or cannot be read.
    std::function<std::optional<ProcessCounters>(std::int32_t pid)> counters;
};

struct CPUMeter {
    // The summed percent over the processes read comparably in both maps: same start, a later
    // reading, CPU time not gone down. Neither rounded nor clamped.
    static std::optional<double> percent(const std::map<std::int32_t, ProcessCounters>& prior,
                                         const std::map<std::int32_t, ProcessCounters>& current);
};

class HostSampler {
public:
    explicit HostSampler(HostProcesses processes);

    boost::asio::awaitable<HostUsage> sample(DeviceKind kind, std::string deviceID);
    // The same step without leaving the calling thread.
    HostUsage sampleNow(DeviceKind kind, const std::string& deviceID);

private:
    HostProcesses processes_;
    std::set<std::int32_t> pids_;
    std::map<std::int32_t, ProcessCounters> prior_;
    long long ticks_ = 0;
};

} // namespace obrisk
