#pragma once

// What uses the CPU and the memory inside a running Android emulator guest: the guest's thread
// sample and memory dump, read through the identity-checked guest read and parsed by perfprobe,
// answered with the guest's boot id so that a caller can tell two boots apart.
//
//   EmulatorGuest::Health cpu = co_await EmulatorGuestCPU::read(tools, row);     // .report: JSON
//   auto busiest = EmulatorGuestCPU::Summary::decode(cpu.report).threads;
//   auto sample = co_await EmulatorGuestMemory::read(tools, row);
//   auto largest = EmulatorGuestMemory::Summary::decode(sample.report).largestProcesses();
//
// A target that is not running fails first; a request over perfprobe's 128 KiB limit fails before
// perfprobe runs. Decoding fails with JSONDecodeError on a missing or mistyped member.

#include "Devices/Android/Guest/EmulatorGuest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// The largest request perfprobe reads.
inline constexpr std::size_t guestRequestLimit = 131072;

namespace EmulatorGuestCPU {

inline constexpr std::string_view notRunning = "Guest CPU requires a running Android emulator.";
inline constexpr std::string_view tooLarge = "The emulator CPU report exceeds 128 KiB.";

struct Thread {
    std::int64_t tid = 0;
    std::string name;
    double cpuPercent = 0;
    bool operator==(const Thread&) const = default;
};

struct Summary {
    std::int64_t capacityPercent = 0;
    std::int64_t idlePercent = 0;
    std::vector<Thread> threads;

    static Summary decode(std::string_view report);
};

// Threads, two samples a second apart, the sixteen busiest of each.
std::vector<std::string> command();
boost::asio::awaitable<EmulatorGuest::Health> read(const GuestTools& tools, DeviceTarget target);

} // namespace EmulatorGuestCPU

namespace EmulatorGuestMemory {

inline constexpr std::string_view notRunning = "Guest memory requires a running Android emulator.";
inline constexpr std::string_view tooLarge = "The emulator memory report exceeds 128 KiB.";

struct Process {
    std::int64_t pid = 0;
    std::string name;
    std::uint64_t pssBytes = 0;
    bool operator==(const Process&) const = default;
};

struct Group {
    std::vector<Process> processes;
};

struct Summary {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::optional<std::uint64_t> zramBytes;
    std::vector<Group> groups;

    static Summary decode(std::string_view report);
    // The five with the largest PSS, largest first; equal ones by pid.
    std::vector<Process> largestProcesses() const;
};

// The memory dump by OOM adjustment, limited to five seconds in the guest.
std::vector<std::string> command();
boost::asio::awaitable<EmulatorGuest::Health> read(const GuestTools& tools, DeviceTarget target);

} // namespace EmulatorGuestMemory

} // namespace obrisk
