/*
 * Ranks the usable device rows of each platform and picks the best, or none when no row qualifies.
 * Each candidate gets a key of four numbers compared from left to right, so an earlier number
 * outweighs all later ones together. Planning only reads its arguments and returns copies.
 */
#include "App/Pair/PairPlanner.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace obrisk {

namespace {

// Applied before ranking, so even the previous pair's device loses its claim while it is blocked,
// uncontrollable or busy.
bool usable(const DeviceTarget& target, const std::set<std::string>& busy) {
    return !target.availability.isBlocked() && !target.unsupportedControlReason() &&
           !busy.contains(target.id);
}

// Smallest key wins; the position makes every key distinct, so the first listed wins a tie.
using Rank = std::array<std::size_t, 4>;

PairPlanner::Choice best(const std::vector<std::pair<Rank, const DeviceTarget*>>& ranked) {
    if (ranked.empty()) {
        return std::nullopt;
    }
    auto winner = std::min_element(ranked.begin(), ranked.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
    // The pointer leads into the caller's list; the copy lets the plan outlive it.
    return *winner->second;
}

} // namespace

std::string PairPlanner::avdName(std::string_view id) {
    constexpr std::string_view prefix = "avd:";
    if (id.starts_with(prefix)) {
        id.remove_prefix(prefix.size());
    }
    return std::string(id);
}

bool PairPlanner::isIPhoneSimulator(const DeviceTarget& target) {
    // A known family settles the answer alone; device type and name count only when it is missing.
    if (target.appleFamily) {
        return *target.appleFamily == AppleDeviceFamily::iPhone;
    }
    if (target.simulatorDeviceType) {
        const std::string& type = *target.simulatorDeviceType;
        return type.find(".iPhone-") != std::string::npos && type.find("Duo") == std::string::npos;
    }
    return target.name.starts_with("iPhone") && target.name.find("Duo") == std::string::npos;
}

PairPlanner::Plan PairPlanner::plan(const std::vector<DeviceTarget>& targets,
                                    const std::optional<PairRecord>& saved,
                                    const std::map<std::string, std::string>& emulatorProfiles,
                                    const std::set<std::string>& busy) {
    std::vector<std::pair<Rank, const DeviceTarget*>> simulators;
    std::vector<std::pair<Rank, const DeviceTarget*>> emulators;
    for (const DeviceTarget& target : targets) {
        if (!usable(target, busy)) {
            continue;
        }
        std::size_t running = target.availability.isReady() ? 0 : 1;
        if (target.kind == DeviceKind::simulator && isIPhoneSimulator(target)) {
            std::size_t previous = saved && saved->iOSID == target.id ? 0 : 1;
            // The constant 1 keeps the key shape shared with emulators. A previous simulator that
            // is not running and is listed fourth gets {0,1,1,3} and beats a running one listed
            // first with {1,0,1,0}.
            simulators.push_back({{previous, running, 1, simulators.size()}, &target});
        } else if (target.kind == DeviceKind::emulator) {
            auto profile = emulatorProfiles.find(avdName(target.id));
            // A headless emulator is dropped even if the previous pair used it; one without a
            // recorded profile stays and ranks like a standard one.
            if (profile != emulatorProfiles.end() && profile->second == "headless") {
                continue;
            }
            std::size_t previous = saved && saved->androidID == target.id ? 0 : 1;
            std::size_t lean = profile != emulatorProfiles.end() && profile->second == "slim" ? 0 : 1;
            emulators.push_back({{previous, running, lean, emulators.size()}, &target});
        }
    }
    return Plan{best(simulators), best(emulators)};
}

} // namespace obrisk
