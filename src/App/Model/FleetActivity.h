#pragma once

// What the sessions read of the fleet's device operations (boots, erases, creations): the operation
// running on a device, and the completion of each one a teardown waits for.
//
//   if (auto word = fleet.activity(id)) { ... }        // "booting", "erasing", ...
//   co_await DeviceWork::finished(fleet.runningOperations(), patience, quitting);

#include "Runtime/OneShot.h"

#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class FleetActivity {
public:
    virtual ~FleetActivity() = default;
    // The short activity word of the operation running on the device, or none.
    virtual std::optional<std::string> activity(const std::string& id) const = 0;
    // Each running operation's completion latch.
    virtual std::vector<OneShot<>> runningOperations() const = 0;
};

} // namespace obrisk
