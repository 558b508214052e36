#pragma once

// The rest of what the performance host works with besides the simulator services: an emulator's
// tuning profile and guest, the memory of processes, and the app's fleet tool (the operations running
// on devices, the emulator claim and clone repair). The app implements each; tests use fakes.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/AgentModel.h"
#include "App/Services/SimulatorDeviceSet.h"
#include "DeviceControl/Protocol/ControlPerformance.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace obrisk {

class EmulatorPerformance {
public:
    // A reading of the guest: the guest's boot (a UUID in any letter case) and the report as JSON.
    struct GuestReading {
        std::string bootID;
        std::string report;
    };
    // The tuning profile an AVD was created with: raw value and display name ("slim", "Lean").
    struct Profile {
        std::string raw;
        std::string name;
    };

    virtual ~EmulatorPerformance() = default;

    // "standard" for an AVD the app did not create; fails when its receipt cannot be read.
    virtual boost::asio::awaitable<Profile> profile(std::string avd) = 0;
    virtual boost::asio::awaitable<GuestReading> guestMemory(AgentTarget row) = 0;
    virtual boost::asio::awaitable<GuestReading> guestCPU(AgentTarget row) = 0;
    virtual boost::asio::awaitable<GuestReading> guestHealth(AgentTarget row) = 0;
    // The guest settings against the AVD's guest-trim receipt, as JSON: bootId, frameworkPID,
    // receiptSHA256, matches, restored, changes, conflicts and, when a reconcile may follow, expect.
    virtual boost::asio::awaitable<std::string> watch(std::string avd, std::string serial) = 0;
    // Restores the receipt's settings, or (not restoring) brings the settings back to the receipt as
    // the watch behind `watchToken` saw them, refusing when the guest changed since.
    virtual boost::asio::awaitable<void> change(std::string avd, std::string serial, bool restoring,
                                                std::optional<std::string> watchToken) = 0;
};

// The physical footprint (bytes) and CPU use (percent of one host core) of processes.
class PerformanceMemory {
public:
    struct Process {
        std::int32_t id = 0;
        std::string name;
        std::optional<std::uint64_t> bytes;
        std::optional<double> cpuPercent;
        bool operator==(const Process&) const = default;
    };
    struct Group {
        std::vector<Process> processes;

        // Sums over the measured processes; none when none was measured.
        std::optional<std::uint64_t> bytes() const;
        std::optional<double> cpuPercent() const;
        // Processes without a footprint, without a CPU reading.
        std::int64_t missing() const;
        std::int64_t missingCPU() const;
        bool operator==(const Group&) const = default;
    };
    // One device: the app itself, its other child processes, and the device runtime's processes
    // (none when the device is not running or its runtime was not found).
    struct Sample {
        std::optional<std::uint64_t> app;
        Group helpers;
        std::optional<Group> runtime;
    };
    // Every running virtual device at once, with CPU use: runtimes by device row id.
    struct Fleet {
        Group app;
        Group helpers;
        std::map<std::string, Group> runtimes;
    };

    // The last five footprints of a runtime: its median counts once the five agree, their spread
    // within 3 % of the median or 128 MiB, whichever is larger. A missing reading starts again.
    struct ComparisonWindow {
        static constexpr std::size_t size = 5;
        std::vector<std::uint64_t> readings; // oldest first

        void record(std::optional<std::uint64_t> bytes);
        std::optional<std::uint64_t> median() const;
    };

    // A byte count in binary units: "512 MiB", and "1.50 GiB" from 1024 MiB on.
    static std::string displaySize(std::uint64_t bytes);

    virtual ~PerformanceMemory() = default;
    virtual boost::asio::awaitable<Sample> sample(AgentTarget row) = 0;
    // Cancelled once `stop` is asked for while it waits between its two readings.
    virtual boost::asio::awaitable<Fleet> fleet(std::vector<AgentTarget> rows, std::stop_token stop = {}) = 0;
};

// The app's fleet tool as the performance host sees it.
class PerformanceFleet {
public:
    virtual ~PerformanceFleet() = default;

    // The phase of a fleet operation (boot, shutdown, service update) running on a row.
    virtual std::optional<std::string> activity(const std::string& id) const = 0;
    // The app is connecting to the row (a start under way).
    virtual bool isConnecting(const std::string& id) const = 0;
    // The tune panels read their state again.
    virtual void performanceChanged() = 0;
    // Runs `work` while the running emulator's AVD and serial are claimed as one emulator operation.
    virtual boost::asio::awaitable<void>
    holdingEmulator(AgentTarget row, std::function<boost::asio::awaitable<void>()> work) = 0;
    // Claims both simulators, runs one clone action through the helper and answers its report (JSON);
    // `stop` ends the helper.
    virtual boost::asio::awaitable<std::string> cloneRepair(AgentTarget source, AgentTarget clone,
                                                            ControlPerformanceAction action,
                                                            std::optional<std::string> expect,
                                                            std::optional<SimulatorDeviceSet> set,
                                                            std::stop_token stop) = 0;
};

} // namespace obrisk
