#pragma once

// What the control core keeps for the device pool: the policy in force, the queued pool requests,
// the one admission slot that lease attempts, pool boots, pair starts and maintenance ticks take
// in turn (a tick asked for while it is held runs once when it is given back), the devices started
// on behalf of agents (only those may maintenance shut down) and since when each running device has
// been idle. Confined to the core's strand, like the core itself.

#include "DeviceControl/Core/ControlPoolHost.h"

#include <chrono>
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
    void configure(DevicePoolPolicy policy) { policy_ = policy; }

    // Queued device_lease requests, oldest first.
    const std::vector<DevicePoolRequest>& requests() const noexcept { return requests_; }
    void queue(DevicePoolRequest request);
    void remove(std::string_view requestID);
    void dropRequestsOf(std::string_view owner);
    bool hasRequestOf(std::string_view owner) const;
    // Fails busy "This agent already has a pool request in progress." when `owner` has one queued:
    // an agent waits for one pooled device at a time.
    void refuseWhileRequested(std::string_view owner) const;

    // Takes the admission slot; fails busy "The device pool is admitting another boot." while
    // another admission holds it.
    void admit();
    bool isAdmitting() const noexcept { return admitting_; }
    // Gives the slot back; true when a clean-up was put off until now and is due.
    bool finishAdmission();
    // Puts the pool's clean-up off until the slot is given back; asked twice, it still runs once.
    void deferCleanup() noexcept { cleanupPending_ = true; }

    // A virtual device opened from the stopped state, through the pool or not.
    void recordBooted(const std::string& device) { booted_.insert(device); }
    bool wasBooted(std::string_view device) const { return booted_.contains(device); }
    const std::set<std::string, std::less<>>& booted() const noexcept { return booted_; }
    // A device that is down: neither booted by the pool nor idle any more.
    void forget(const std::string& device);

    // Since when each running device has been neither leased nor shown, on the control clock.
    std::map<std::string, std::chrono::nanoseconds, std::less<>>& idleSince() noexcept { return idleSince_; }

    // Applies what one snapshot says of the devices: the booted mark kept while a device runs, idle
    // stretches started at `now` or ended by a lease or window. `leased` names the held devices.
    void track(std::vector<DevicePoolDevice>& devices, const std::set<std::string, std::less<>>& leased,
               std::chrono::nanoseconds now);

private:
    DevicePoolPolicy policy_;
    std::vector<DevicePoolRequest> requests_;
    bool admitting_ = false;
    bool cleanupPending_ = false;
    std::map<std::string, std::chrono::nanoseconds, std::less<>> idleSince_;
    std::set<std::string, std::less<>> booted_;
};

} // namespace obrisk
