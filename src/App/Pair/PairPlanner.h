#pragma once

// Which existing simulator and emulator make up the pair, or that one has to be created: the
// device of the previous pair first, then a running one, then (for Android) a Lean emulator; the
// first listed wins among equals. Touches no device.
//
//   PairPlanner::Plan plan = PairPlanner::plan(model.inventory().targets.get(), pair.record.get(),
//                                                 profiles, busy);
//   if (!plan.iOS) { ... create a simulator ... }
//
// Light header: the model's device rows.

#include "App/Model/PairTool.h"
#include "Devices/Contract/DeviceTarget.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct PairPlanner {
    // A device to use, or none: create one for the platform.
    using Choice = std::optional<DeviceTarget>;

    struct Plan {
        Choice iOS;
        Choice android;
        bool operator==(const Plan&) const = default;
    };

    // `emulatorProfiles`: the recorded profile ("standard", "slim", "headless") by AVD name; `busy`:
    // inventory ids that must not be chosen.
    static Plan plan(const std::vector<DeviceTarget>& targets, const std::optional<PairRecord>& saved,
                     const std::map<std::string, std::string>& emulatorProfiles,
                     const std::set<std::string>& busy);

    // The AVD name of an emulator row: its id without one leading "avd:".
    static std::string avdName(std::string_view id);
    // An iPhone simulator by family, device type or, lacking both, name (never a Duo).
    static bool isIPhoneSimulator(const DeviceTarget& target);
};

} // namespace obrisk
