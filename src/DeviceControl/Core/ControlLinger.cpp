#include "DeviceControl/Core/ControlLinger.h"

namespace obrisk {

ControlLinger::~ControlLinger() {
    for (auto& [device, stop] : timers_) {
        stop->request_stop();
    }
}

std::optional<std::string> ControlLinger::owner(std::string_view device) const {
    auto found = owners_.find(device);
    if (found == owners_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void ControlLinger::setOwner(const std::string& device, std::optional<std::string> owner) {
    if (owner) {
        owners_.insert_or_assign(device, std::move(*owner));
    } else {
        forgetOwner(device);
    }
}

void ControlLinger::forgetOwner(std::string_view device) {
    if (auto found = owners_.find(device); found != owners_.end()) {
        owners_.erase(found);
    }
}

ControlLinger::Timer ControlLinger::startTimer(const std::string& device) {
    cancelTimer(device);
    auto stop = std::make_shared<std::stop_source>();
    timers_.insert_or_assign(device, stop);
    return Timer{++nextToken_, stop->get_token()};
}

void ControlLinger::cancelTimer(std::string_view device) {
    auto found = timers_.find(device);
    if (found == timers_.end()) {
        return;
    }
    found->second->request_stop();
    timers_.erase(found);
}

} // namespace obrisk
