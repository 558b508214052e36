#pragma once

// A checked simulator device set other than the default one: a folder owned by this user that holds
// only simulators (or carries the set's marker file), named by its link-resolved path and by its
// identity on disk ("<device>:<inode>"), so that a later call can tell whether the folder was
// swapped since it was listed.
//
//   auto set = SimulatorDeviceSet::check("/Users/me/sets/ci/", std::nullopt);   // first listing
//   auto again = SimulatorDeviceSet::check(set.scope.path, set.scope);          // unchanged since?
//
// Refusals are the model's "unavailable" failures with a sentence for the person; nothing is written.

#include "DeviceControl/Protocol/ControlPerformance.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct SimulatorDeviceSet {
    static constexpr std::string_view notOwned =
        "Choose an existing simulator device set owned by this user.";
    static constexpr std::string_view elsewhere =
        "This simulator UUID also exists in another CoreSimulator set.";
    static constexpr std::string_view changed =
        "The simulator device set or its member changed. List the set again.";

    ControlSimulatorSet scope; // the resolved path and "<device>:<inode>"

    // Checks the folder at `path` and, when given, that it is still the `expected` one. Throws what
    // `refuse` makes of a refusal text, or the file system's error when the folder cannot be listed.
    static SimulatorDeviceSet check(const std::string& path,
                                    const std::optional<ControlSimulatorSet>& expected,
                                    const std::function<std::exception_ptr(std::string)>& refuse);

    // Checks the set again, then that `udid` (canonical upper-case) is one of its members: a folder of
    // this user with its device.plist and its data folder, which must be `dataPath` as the simulator
    // list reports it, and that none of `otherSets` (the default set, the test runner's) holds it too.
    void checkMember(const std::string& udid, const std::optional<std::string>& dataPath,
                     const std::vector<std::string>& otherSets,
                     const std::function<std::exception_ptr(std::string)>& refuse) const;

    bool operator==(const SimulatorDeviceSet&) const = default;
};

} // namespace obrisk
