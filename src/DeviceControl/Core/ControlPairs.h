#pragma once

// The iOS and Android pair each client holds open, for device_pair_call. Confined to the control
// core's strand, like the core itself.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlPoolHost.h"

#include <map>
#include <utility>

namespace obrisk {

class ControlPairs {
public:
    bool has(ControlClientID client) const { return pairs_.contains(client); }
    void set(ControlClientID client, ControlPairTargets pair) {
        pairs_.insert_or_assign(client, std::move(pair));
    }
    void forget(ControlClientID client) { pairs_.erase(client); }

private:
    std::map<ControlClientID, ControlPairTargets> pairs_;
};

} // namespace obrisk
