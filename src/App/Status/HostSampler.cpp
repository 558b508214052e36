/*
 * Measures the CPU and memory use of a virtual device's host processes. Each call refreshes the
 * process list when due, reads every known process's counters and compares them with the previous
 * call's readings, which it then replaces. sample() runs that same step through offload().
 */
#include "App/Status/HostSampler.h"

#include "Runtime/Offload.h"

#include <memory>

namespace obrisk {

std::optional<double> CPUMeter::percent(const std::map<std::int32_t, ProcessCounters>& prior,
                                        const std::map<std::int32_t, ProcessCounters>& current) {
    std::optional<double> total;
    for (const auto& [pid, later] : current) {
        auto found = prior.find(pid);
        if (found == prior.end()) {
            continue;
        }
        const ProcessCounters& earlier = found->second;
        // A changed start means the pid now belongs to another process. A later reading time also
        // keeps the divisor above zero.
        if (earlier.start != later.start || later.readAt <= earlier.readAt ||
            later.cpuSeconds < earlier.cpuSeconds) {
            continue;
        }
        // CPU time going from 10 s to 11.5 s over one second adds 150, one and a half cores. The
        // total stays absent until the first comparable process.
        total = total.value_or(0) +
                (later.cpuSeconds - earlier.cpuSeconds) * 100 / (later.readAt - earlier.readAt);
    }
    return total;
}

HostSampler::HostSampler(HostProcesses processes) : processes_(std::move(processes)) { }

HostUsage HostSampler::sampleNow(DeviceKind kind, const std::string& deviceID) {
    if (!isVirtual(kind)) {
        return {};
    }
    const bool relist = pids_.empty() || ticks_ % 3 == 0;
    ++ticks_;
    if (relist && processes_.runtime) {
        // A failed listing keeps the pids known so far, whereas a successful but empty one clears
        // them.
        if (std::optional<std::set<std::int32_t>> found = processes_.runtime(kind, deviceID)) {
            pids_ = std::move(*found);
        }
    }
    std::map<std::int32_t, ProcessCounters> current;
    for (std::int32_t pid : pids_) {
        if (std::optional<ProcessCounters> read =
                processes_.counters ? processes_.counters(pid) : std::nullopt) {
            current.emplace(pid, *read);
        }
    }
    HostUsage usage;
    usage.cpuPercent = CPUMeter::percent(prior_, current);
    for (const auto& [pid, read] : current) {
        usage.pids.insert(pid);
        usage.memoryBytes = usage.memoryBytes.value_or(0) + read.bytes;
    }
    // A process missed in this call has no earlier reading in the next one, so it adds to the CPU
    // figure again only after two readings in a row.
    prior_ = std::move(current);
    return usage;
}

boost::asio::awaitable<HostUsage> HostSampler::sample(DeviceKind kind, std::string deviceID) {
    auto usage = std::make_shared<HostUsage>();
    // The job works through `this`, so the sampler must outlive the await.
    std::function<void()> job = [this, usage, kind, deviceID] { *usage = sampleNow(kind, deviceID); };
    co_await offload(std::move(job));
    co_return *usage;
}

} // namespace obrisk
