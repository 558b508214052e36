#pragma once

// The pool's decision rules: which device a request gets and when, what a device of a platform and
// profile needs in memory, whether devices may boot now, and which idle devices to shut down.
// Pure: every call gets a snapshot and the instant, the same inputs give the same answer, and no
// call fails (a request the pool cannot serve gets a refusal with its reason).
//
//   DevicePoolPolicy policy{.reserveBytes = 2'500'000'000, .idleTimeout = 600s};
//   DevicePoolAdmission verdict = policy.admission(boots, memory);
//
// Light header.

#include "DeviceControl/Pool/DevicePoolRecords.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct DevicePoolPolicy {
    // A boot or creation must leave at least this much memory available.
    std::uint64_t reserveBytes = 0;
    // How long a device the pool booted may stay idle; none turns idle shutdown off.
    std::optional<std::chrono::nanoseconds> idleTimeout{};

    // The measured footprint under "<platform>:<profile>" (a stored 0 answers none), else the fixed
    // figure of the platform and profile, else none.
    static std::optional<std::uint64_t> estimate(const std::string& platform, const std::string& profile,
                                                 const DevicePoolMemory& memory);

    // `queue` is the core's waiting requests in order, `devices` the host's, `now` the instant of the
    // decision.
    DevicePoolDecision decide(const DevicePoolRequest& request, const std::vector<DevicePoolRequest>& queue,
                              const std::vector<DevicePoolDevice>& devices,
                              const std::vector<DevicePoolLease>& leases, const DevicePoolMemory& memory,
                              std::chrono::nanoseconds now) const;

    DevicePoolAdmission admission(const std::vector<DevicePoolBoot>& boots,
                                  const DevicePoolMemory& memory) const;

    // Running, pool-booted, unshown, unblocked, unleased virtual devices idle for the idle time (all
    // of them under critical pressure), in device order; none without an idle time.
    std::vector<std::string> shutdownCandidates(const std::vector<DevicePoolDevice>& devices,
                                                const std::vector<DevicePoolLease>& leases,
                                                const DevicePoolMemory& memory,
                                                std::chrono::nanoseconds now) const;

    bool operator==(const DevicePoolPolicy&) const = default;
};

} // namespace obrisk
