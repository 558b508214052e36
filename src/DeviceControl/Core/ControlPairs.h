#pragma once

// The iOS and Android pair each client holds open, for device_pair_call. Confined to the control
// core's strand, like the core itself.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlPoolHost.h"

#include <map>
#include <string>
#include <utility>

namespace obrisk {

class ControlPairs {
public:
    bool has(ControlClientID client) const { return pairs_.contains(client); }
    void set(ControlClientID client, ControlPairTargets pair) {
        pairs_.insert_or_assign(client, std::move(pair));
    }
    void forget(ControlClientID client) { pairs_.erase(client); }
    const ControlPairTargets* find(ControlClientID client) const {
        auto found = pairs_.find(client);
        return found == pairs_.end() ? nullptr : &found->second;
    }
    // Drops every client's pair that names the device.
    void forgetDevice(const std::string& device) {
        std::erase_if(pairs_, [&](const auto& entry) {
            return entry.second.iOS == device || entry.second.android == device;
        });
    }

private:
    std::map<ControlClientID, ControlPairTargets> pairs_;
};

} // namespace obrisk
