#pragma once

// The shown device's own apps for a panel's app picker: the apps that are not the system's, by
// display name (the name, else the id) in plain text order. Nothing when the feature is not
// offered, no controller is there, the listing fails (a device that cannot list its apps has not
// refused the feature, so it is asked directly) or `stop` was requested meanwhile.
// Main executor only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/ControlFeature.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <stop_token>
#include <vector>

namespace obrisk {

class DeviceGate;

boost::asio::awaitable<std::optional<std::vector<ControlApp>>>
listUserApps(DeviceGate& gate, ControlFeature feature, std::stop_token stop);

} // namespace obrisk
