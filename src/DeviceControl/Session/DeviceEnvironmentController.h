#pragma once

// The controller role of device conditions: environment settings, network conditions, location
// routes, status bar overrides, notifications and app data. Callers only test whether a device's
// controller plays it (dynamic_cast) and hand the controller on in that role; the operations
// themselves join it with the conditions panels.
// Moderately heavy: pulls Boost.Asio's awaitable through DeviceController.

#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

class DeviceEnvironmentController : public virtual DeviceController { };

} // namespace obrisk
