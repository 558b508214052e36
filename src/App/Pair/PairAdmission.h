#pragma once

// Whether the host has memory for the devices a pair start is about to boot: each device's
// estimate (the footprint measured for its platform and profile, else a fixed figure), plus the
// memory kept free for the Mac, against what is available now; and the sentence that tells the
// person what to do when they do not fit.
//
//   PairAdmission verdict = PairAdmission::decide(boots, memory, policy.reserveBytes);
//   if (auto text = verdict.refusal(names, runningName)) { ... refuse with *text ... }
//
// Light header.

#include "DeviceControl/Core/ControlPoolHost.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// One device about to boot: "iOS" or "android", its pool profile, its display name.
struct DevicePoolBoot {
    std::string platform;
    std::string profile;
    std::string name;
    bool operator==(const DevicePoolBoot&) const = default;
};

struct PairAdmission {
    enum class Kind { fits, shortOfMemory, unknownEstimate, critical };
    Kind kind = Kind::fits;
    std::uint64_t neededBytes = 0;
    std::uint64_t availableBytes = 0;
    std::string name; // the device without an estimate

    // Bytes a device of the platform and profile needs: a measured footprint under
    // "<platform>:<profile>" (0 stands for none), else the fixed figure, else none.
    static std::optional<std::uint64_t> estimate(const std::string& platform, const std::string& profile,
                                                 const DevicePoolMemory& memory);
    static PairAdmission decide(const std::vector<DevicePoolBoot>& boots, const DevicePoolMemory& memory,
                                std::uint64_t reserveBytes);
    // None when the devices fit.
    std::optional<std::string> refusal(const std::vector<std::string>& names,
                                       const std::optional<std::string>& running) const;
};

} // namespace obrisk
