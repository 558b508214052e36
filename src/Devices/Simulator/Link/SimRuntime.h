#pragma once

// The single entry into the simulator runtime: which developer directory the process works
// against, the once-only load of the simulator frameworks, and the device object of a UDID.
//
//   SimRuntime runtime(platform);                  // one per process in the app; tests make their own
//   auto device = runtime.device("1A2B...");       // throws BackendFailure::unavailable
//   bool booted = SimRuntime::isBooted(*device);   // state 3
//   std::string simctl = runtime.developerDir() + "/usr/bin/simctl";
//
// The developer directory and the load result are worked out once, on first use, and never
// change: after a failed load every lookup fails with the same message until the process restarts.
// Device objects are not cached: each lookup asks the platform afresh.

#include "Platform/Simulator/SimPlatform.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class SimRuntime {
public:
    static constexpr const char* coreSimulatorPath =
        "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/CoreSimulator";
    static constexpr const char* selectedXcodeLink = "/var/db/xcode_select_link";
    static constexpr const char* fallbackDeveloperDir = "/Applications/Xcode.app/Contents/Developer";

    explicit SimRuntime(SimPlatform& platform);
    SimRuntime(const SimRuntime&) = delete;
    SimRuntime& operator=(const SimRuntime&) = delete;

    SimPlatform& platform() const noexcept { return platform_; }

    // DEVELOPER_DIR when SimulatorKit is under it, else the selected Xcode when it is under that,
    // else the fixed fallback (unchecked).
    const std::string& developerDir() const;
    // The framework load's failure message, or nothing after a successful load. Loads on first use.
    const std::optional<std::string>& loadFailure() const;

    // The device whose UDID text (upper-case, hyphenated) equals `udid` exactly.
    // Throws BackendFailure::unavailable with the message for the person.
    std::shared_ptr<SimDevice> device(std::string_view udid) const;

    // True exactly when the device's state is 3.
    static bool isBooted(const SimDevice& device);

    // Whether the legacy input route's six functions are there, looked up once: never after a
    // failed framework load.
    bool hasLegacyInputRoute() const;

    // The SimulatorKit binary under `directory` (shared frameworks first), if any.
    std::optional<std::string> simulatorKit(const std::string& directory) const;

private:
    SimPlatform& platform_;
    mutable std::once_flag developerOnce_;
    mutable std::string developerDir_;
    mutable std::once_flag loadOnce_;
    mutable std::optional<std::string> loadFailure_;
    mutable std::once_flag legacyOnce_;
    mutable bool legacyRoute_ = false;
};

} // namespace obrisk
