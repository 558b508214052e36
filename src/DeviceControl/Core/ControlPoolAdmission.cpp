#include "DeviceControl/Core/ControlPoolAdmission.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <algorithm>
#include <utility>

namespace obrisk {

void ControlPoolAdmission::queue(DevicePoolRequest request) {
    requests_.push_back(std::move(request));
}

void ControlPoolAdmission::remove(std::string_view requestID) {
    std::erase_if(requests_, [&](const DevicePoolRequest& request) { return request.id == requestID; });
}

void ControlPoolAdmission::dropRequestsOf(std::string_view owner) {
    std::erase_if(requests_, [&](const DevicePoolRequest& request) { return request.owner == owner; });
}

bool ControlPoolAdmission::hasRequestOf(std::string_view owner) const {
    return std::any_of(requests_.begin(), requests_.end(),
                       [&](const DevicePoolRequest& request) { return request.owner == owner; });
}

void ControlPoolAdmission::refuseWhileRequested(std::string_view owner) const {
    if (hasRequestOf(owner)) {
        throw ControlError::busy("This agent already has a pool request in progress.");
    }
}

void ControlPoolAdmission::admit() {
    if (admitting_) {
        throw ControlError::busy("The device pool is admitting another boot.");
    }
    admitting_ = true;
}

bool ControlPoolAdmission::finishAdmission() {
    admitting_ = false;
    return std::exchange(cleanupPending_, false);
}

void ControlPoolAdmission::forget(const std::string& device) {
    booted_.erase(device);
    idleSince_.erase(device);
}

void ControlPoolAdmission::track(std::vector<DevicePoolDevice>& devices,
                                 const std::set<std::string, std::less<>>& leased,
                                 std::chrono::nanoseconds now) {
    for (DevicePoolDevice& device : devices) {
        if (device.running && device.appBooted) {
            booted_.insert(device.id);
        }
        // A device the pool booted keeps that mark while it runs, whatever the host says.
        if (booted_.contains(device.id)) {
            device.appBooted = true;
        }
        if (!device.running) {
            forget(device.id);
        } else if (leased.contains(device.id) || device.shown) {
            idleSince_.erase(device.id);
        } else {
            // The idle stretch starts at the first snapshot that finds the device free.
            idleSince_.try_emplace(device.id, now);
        }
        auto idle = idleSince_.find(device.id);
        device.idleSince = idle != idleSince_.end() ? std::optional(idle->second) : std::nullopt;
    }
}

} // namespace obrisk
