#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlHost.h"

namespace obrisk {

boost::asio::awaitable<JSONValue> ControlCore::forgetDevice(ControlClientID client, const ControlArgs& args) {
    std::string deviceID = args.string("deviceId");
    auto* forgetting = dynamic_cast<ControlForgetHost*>(host_.get());
    if (!forgetting) {
        throw ControlError::unsupported("This host can't remove devices from its list.");
    }
    ControlDevice device = co_await lookup(deviceID);
    co_await endLinger(deviceID);
    if (auto found = holders_.find(deviceID); found != holders_.end()) {
        if (auto* retained = std::get_if<Retained>(&found->second)) {
            throw ControlError::busy(retained->message);
        }
        throw ControlError::busy(
            device.name + " is open. Close it first, so its lease is released before it leaves the list.");
    }
    setHolder(deviceID, Opening{client});
    try {
        co_await forgetting->forget(device);
    } catch (...) {
        removeHolder(deviceID);
        throw;
    }
    forgetSelection(deviceID);
    removeHolder(deviceID);
    co_return JSONValue(JSONObject{{"deviceId", JSONValue(deviceID)}, {"forgotten", JSONValue(true)}});
}

void ControlCore::forgetSelection(const std::string& device) {
    std::erase_if(selectedDevices_, [&](const auto& entry) { return entry.second == device; });
}

} // namespace obrisk
