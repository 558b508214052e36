#pragma once

// The tool models whose work on a device a teardown waits for, as far as the model drives them.
// Each answers whether its clean-up was confirmed. The defaults here stand in until the panels
// themselves exist: no work was recorded, so everything is confirmed.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/ManagedPlatform.h"
#include "Runtime/Clock.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace obrisk {

class DeviceController;

// Whether the app still holds a live session on a platform.
using HoldsLease = std::function<bool(const ManagedPlatform&)>;

// Installed apps: installs and launches on a device.
class AppsTool {
public:
    virtual ~AppsTool() = default;
    HoldsLease holdsLease;
    // Waits for the running work on the platform with `patience` (cut to the quit grace once
    // `quitting` settles); true when it ended in time and was not cut off.
    virtual boost::asio::awaitable<bool> finish(ManagedPlatform platform, Clock::Duration patience,
                                                OneShot<> quitting);
};

// Builds and runs on a device.
class BuildTool {
public:
    virtual ~BuildTool() = default;
    HoldsLease holdsLease;
    virtual boost::asio::awaitable<bool> finish(std::string id, Clock::Duration patience, OneShot<> quitting);
};

// Network capture of a device's apps.
class NetworkTool {
public:
    virtual ~NetworkTool() = default;
    // Stops the device's capture and removes its port routes; true when confirmed or nothing ran.
    virtual boost::asio::awaitable<bool> finish(std::string id, ManagedPlatform platform);
};

// Test conditions applied to devices (network, locale, status bar, ...).
class ConditionsTool {
public:
    virtual ~ConditionsTool() = default;
    // Puts back what was applied to the device and forgets it; true when nothing was recorded or
    // everything was put back.
    virtual boost::asio::awaitable<bool> restore(std::string id,
                                                 std::shared_ptr<DeviceController> controller);
};

} // namespace obrisk
