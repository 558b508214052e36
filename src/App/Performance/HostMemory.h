#pragma once

// The host's memory as the device pool weighs it: what is available now, whether the system is
// under critical pressure, and the largest footprint measured so far of a running emulator of each
// pool profile ("android:standard", "android:slim", "android:headless"). The process list is read
// at most once every 15 s however often the pool asks; the footprints only grow.
//
//   HostMemory memory(clock);
//   DevicePoolMemory now = co_await memory.snapshot(runningEmulators, poolProfiles);
//
// Used on the main executor. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Core/ControlPoolHost.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class HostMemory {
public:
    static constexpr std::chrono::seconds sampleInterval{15};

    // Where the readings come from: the real system by default, scripted in tests.
    struct System {
        // "pid command" lines of every process ("/bin/ps -ww -axo pid=,command="); may fail.
        std::function<boost::asio::awaitable<std::string>()> processList;
        // A process's physical footprint in bytes; nothing when it cannot be read.
        std::function<std::optional<std::uint64_t>(std::int32_t pid)> footprint;
        // Memory the host can give to new devices now; 0 when it cannot be read.
        std::function<std::uint64_t()> availableBytes;
    };

    // An emulator the pool may measure: its row id ("avd:<name>") and whether it runs.
    struct Emulator {
        std::string id;
        bool running = false;
    };

    explicit HostMemory(Clock& clock, System system = {});

    // Set by the control plane's memory-pressure watch.
    bool critical = false;

    // Never fails: a failed process list leaves the earlier measurements in place.
    boost::asio::awaitable<DevicePoolMemory> snapshot(std::vector<Emulator> emulators,
                                                      std::map<std::string, std::string> profiles);

    const std::map<std::string, std::uint64_t>& measured() const noexcept { return measured_; }

    // The process id on a process-list line of the AVD's emulator: the executable path holds
    // "qemu-system" and the field after the first "-avd" names the AVD.
    static std::optional<std::int32_t> emulatorPID(std::string_view line, std::string_view avd);
    // MemAvailable of /proc/meminfo, in bytes.
    static std::optional<std::uint64_t> availableFrom(std::string_view meminfo);
    // What a process holds in physical memory from /proc/<pid>/status: its anonymous and shared
    // resident pages and what of it was swapped out (the resident set when those are missing).
    static std::optional<std::uint64_t> footprintFrom(std::string_view status);
    // The readings of this machine.
    static System liveSystem(std::function<boost::asio::awaitable<std::string>()> processList);

private:
    Clock& clock_;
    System system_;
    std::optional<Clock::TimePoint> lastSample_;
    std::map<std::string, std::uint64_t> measured_;
};

} // namespace obrisk
