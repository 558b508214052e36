#pragma once

// The host-side tuning of an owned emulator: the options a person chose (every one optional) and
// the plan the performance helper computes from profile, options and image: extra launch
// arguments and the config.ini keys to set, delete and delete by prefix.
//
//   EmulatorHostOptions options;  options.ramMiB = 2048;
//   std::string request = hostPlanRequest(EmulatorProfile::slim, options, image);
//   EmulatorHostPlan plan = EmulatorHostPlan::decode(helperReply);
//   std::string tuned = plan.applying(configText);     // plan.matches(tuned) holds

#include "DeviceManagement/EmulatorProfile.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class JSONValue;

struct EmulatorHostOptions {
    enum class GPU { autoMode, host, swiftshader };
    enum class Snapshots { cold, loadOnly, saveOnly, quickBoot };

    std::optional<std::int64_t> ramMiB;
    std::optional<std::int64_t> heapMiB;
    std::optional<std::int64_t> cores;
    std::optional<bool> lowRAM;
    std::optional<GPU> gpu;
    std::optional<bool> audio;
    std::optional<bool> cameras;
    std::optional<bool> dpad;
    std::optional<bool> bootAnimation;
    std::optional<Snapshots> snapshots;

    bool operator==(const EmulatorHostOptions&) const = default;

    // Compact JSON with the present members only, in the helper's order ({} when none is).
    std::string encoded() const;
    // Null members count as absent, unknown members are ignored; a wrong type or an unknown gpu
    // or snapshots text throws DeviceManagementError::malformedOutput.
    static EmulatorHostOptions decode(const JSONValue& object, std::string_view source);
};

struct EmulatorHostPlan {
    std::vector<std::string> launchArguments;
    std::map<std::string, std::string> configChanges;
    std::set<std::string> removeKeys;
    std::vector<std::string> removePrefixes;

    bool operator==(const EmulatorHostPlan&) const = default;

    // The helper's reply; all four members required ("perfprobe returned output ..." otherwise).
    static EmulatorHostPlan decode(std::string_view reply);

    // The config.ini text with the planned keys set (sorted, appended) and the removed ones gone;
    // the text itself when the plan changes nothing.
    std::string applying(std::string_view config) const;
    // Whether the text carries the plan: every changed key once with its value, nothing removed.
    bool matches(std::string_view config) const;
};

// The request of "perfprobe android-host-plan": profile, then options and image when given.
std::string hostPlanRequest(EmulatorProfile profile, const std::optional<EmulatorHostOptions>& options,
                            const std::optional<std::string>& image);

// Lines split at every line end (LF, VT, FF, CR, NEL, LS, PS); each one ends a line, so CR LF
// leaves an empty line between them.
std::vector<std::string_view> configLines(std::string_view text);

} // namespace obrisk
