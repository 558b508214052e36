#include "DeviceControl/Core/ControlPoolAdmission.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <algorithm>
#include <utility>

namespace obrisk {

void ControlPoolAdmission::queue(DevicePoolRequest request) {
    requests_.push_back(std::move(request));
}

void ControlPoolAdmission::dropRequestsOf(std::string_view owner) {
    std::erase_if(requests_, [&](const DevicePoolRequest& request) { return request.owner == owner; });
}

void ControlPoolAdmission::refuseWhileRequested(std::string_view owner) const {
    bool waiting = std::any_of(requests_.begin(), requests_.end(),
                               [&](const DevicePoolRequest& request) { return request.owner == owner; });
    if (waiting) {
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

} // namespace obrisk
