#pragma once

// What the control core keeps for the device pool: the queued pool requests, the one admission
// slot that a boot through the pool takes, when pooled devices fell idle, and the devices started
// on behalf of agents (only those may maintenance shut down). Confined to the core's strand, like
// the core itself.

#include "DeviceControl/Core/ControlPoolHost.h"
#include "Runtime/Clock.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ControlPoolAdmission {
public:
    explicit ControlPoolAdmission(DevicePoolPolicy policy) : policy_(policy) { }

    const DevicePoolPolicy& policy() const noexcept { return policy_; }

    // Queued device_lease requests, oldest first.
    const std::vector<DevicePoolRequest>& requests() const noexcept { return requests_; }
    void queue(DevicePoolRequest request);
    void dropRequestsOf(std::string_view owner);
    // Fails busy "This agent already has a pool request in progress." when `owner` has one queued:
    // an agent waits for one pooled device at a time.
    void refuseWhileRequested(std::string_view owner) const;

    // Takes the admission slot; fails busy "The device pool is admitting another boot." while
    // another boot holds it.
    void admit();
    bool isAdmitting() const noexcept { return admitting_; }
    // Gives the slot back; true when a clean-up was put off until now and is due.
    bool finishAdmission();
    // Puts the pool's clean-up off until the slot is given back.
    void deferCleanup() noexcept { cleanupPending_ = true; }

    // A virtual device opened from the stopped state, through the pool or not.
    void recordBooted(const std::string& device) { booted_.insert(device); }
    bool wasBooted(std::string_view device) const { return booted_.contains(device); }
    const std::set<std::string, std::less<>>& booted() const noexcept { return booted_; }

    std::map<std::string, Clock::TimePoint, std::less<>>& idleSince() noexcept { return idleSince_; }

private:
    DevicePoolPolicy policy_;
    std::vector<DevicePoolRequest> requests_;
    bool admitting_ = false;
    bool cleanupPending_ = false;
    std::map<std::string, Clock::TimePoint, std::less<>> idleSince_;
    std::set<std::string, std::less<>> booted_;
};

} // namespace obrisk
