#pragma once

// Process memory and CPU readings from /proc: what a running device runtime costs this machine, and
// what the app itself and its other child processes cost.
//
// A process's footprint is the memory it alone is charged for: resident anonymous and shared-memory
// pages plus what was swapped out (RssAnon + RssShmem + VmSwap of /proc/<pid>/status); clean file
// pages, which the kernel can drop, do not count. CPU use is percent of one host core between two
// readings of /proc/<pid>/stat, 250 ms apart for the fleet.
//
// A simulator's runtime is the testbed daemon that serves its UDID ("testbed-simulatord ... --udid
// <UDID>") or a launchd_sim that carries the device's bootstrap file, with all their descendants; an
// emulator's runtime is the one emulator process that serves its console port.
//
//   ProcPerformanceMemory memory(Clock::live());
//   PerformanceMemory::Sample sample = co_await memory.sample(row);
//
// The /proc walk runs on a thread of its own, never on the awaiting executor. A sample walks down
// from the app and from the runtime's root through the kernel's lists of each thread's children; the
// whole machine is listed only to find a runtime's root, which is then kept while that same process
// (its pid, start time and command line) still runs.

#include "App/Performance/PerformanceServices.h"
#include "App/Status/HostSampler.h"
#include "Runtime/Clock.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ProcPerformanceMemory final : public PerformanceMemory {
public:
    static constexpr Clock::Duration cpuWindow = std::chrono::milliseconds(250);

    // One process of the listing: its command line with the arguments joined by spaces.
    struct Entry {
        std::int32_t pid = 0;
        std::int32_t parent = 0;
        std::string command;
        // The kernel's name for it (its stat line's), which a sample shows beside its footprint.
        std::string name;
        bool operator==(const Entry&) const = default;
    };
    // One reading of a process: when it started (so a reused pid is told apart), the CPU time it
    // used so far (clock ticks), when it was read, and its footprint.
    struct Counters {
        std::uint64_t start = 0;
        std::uint64_t cpuTicks = 0;
        Clock::TimePoint readAt{};
        std::uint64_t bytes = 0;
    };

    // What a process's status file says of it: its name, its threads and its footprint.
    struct Status {
        std::string name;
        int threads = 0;
        std::optional<std::uint64_t> bytes;
    };

    explicit ProcPerformanceMemory(Clock& clock, pid_t app = ::getpid());

    boost::asio::awaitable<Sample> sample(AgentTarget row) override;
    boost::asio::awaitable<Fleet> fleet(std::vector<AgentTarget> rows, std::stop_token stop = {}) override;

    static std::vector<Entry> listing();
    // The root and every process below it; a cycle in the parent data cannot make it loop.
    static std::set<std::int32_t> descendants(std::int32_t root, const std::vector<Entry>& entries);
    // The one process that runs the simulator with that UDID (any letter case); none for no match,
    // several matches or a text that is not a UUID.
    static std::optional<std::int32_t> simulatorRoot(std::string_view udid,
                                                     const std::vector<Entry>& entries);
    // The one emulator process of the serial "emulator-<port>" among those `onThisNetwork` takes
    // (see emulatorProcessID).
    static std::optional<std::int32_t>
    emulatorProcess(std::string_view serial, const std::vector<Entry>& entries,
                    const std::function<bool(std::int32_t pid)>& onThisNetwork);
    // The runtime processes of a row: none unless it is a ready simulator or emulator.
    static std::set<std::int32_t> runtimeOf(const AgentTarget& row, const std::vector<Entry>& entries);

    static std::optional<std::uint64_t> footprint(std::int32_t pid);
    // None once the process has gone.
    static std::optional<Status> status(std::int32_t pid);
    // The root and every process below it, each with its status, found through the children the
    // kernel lists for each of their threads; a process gone before it was read is left out, and so
    // is a tree already read (a process in `apart`, with all below it).
    static std::map<std::int32_t, Status> tree(std::int32_t root,
                                               const std::map<std::int32_t, Status>& apart = {});
    static std::optional<Counters> counters(std::int32_t pid, const Clock& clock);
    // The kernel's short name, or "Process <pid>" once the process is gone.
    static std::string processName(std::int32_t pid);
    // Percent of one core between two readings of one process; none when they are not comparable.
    static std::optional<double> cpuPercent(const Counters& earlier, const Counters& later);
    // Processes by footprint, largest first (no footprint counts as 0), then by pid, largest first.
    static Group sorted(std::vector<Process> processes);
    // Runtimes that share no process with another runtime and do not hold the app.
    // The live metrics' view of the host: a runtime's processes from a fresh listing, and each
    // process's counters in seconds on `clock`.
    static HostProcesses hostProcesses(const Clock& clock);
    static std::map<std::string, std::set<std::int32_t>>
    exclusiveRuntimes(const std::map<std::string, std::set<std::int32_t>>& runtimes, std::int32_t app);

private:
    // The runtime root a sample found last, and the device it runs.
    struct KnownRoot {
        ControlDeviceKind kind{};
        std::string deviceID;
        std::int32_t pid = 0;
        std::uint64_t start = 0;
        std::string command;
    };
    struct RootMemory {
        std::mutex mutex;
        std::optional<KnownRoot> root;
    };
    static std::optional<std::int32_t> runtimeRoot(const AgentTarget& row, RootMemory& memory);

    Clock& clock_;
    pid_t app_;
    std::shared_ptr<RootMemory> roots_ = std::make_shared<RootMemory>();
};

} // namespace obrisk
