#pragma once

// The tool models whose work on a device a teardown waits for, as far as the model drives them.
// Each answers whether its clean-up was confirmed. The apps tool tracks its operations; the builds
// tool's default and the network use's default record no work, so everything is confirmed (the app
// gives the network tool of its network panel). The test conditions tool puts back what it set.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/ManagedPlatform.h"
#include "Runtime/Clock.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace obrisk {

class DeviceController;

// Whether the app still holds a live session on a platform.
using HoldsLease = std::function<bool(const ManagedPlatform&)>;

// Builds and runs on a device.
class BuildTool {
public:
    virtual ~BuildTool() = default;
    HoldsLease holdsLease;
    // Told on the main thread each time a run has installed its app on a device, whose list of
    // installed apps is then out of date.
    std::function<void(const ManagedPlatform&)> installed;
    virtual boost::asio::awaitable<bool> finish(std::string id, Clock::Duration patience, OneShot<> quitting);
};

// Network capture of a device's apps, as a teardown sees it.
class NetworkUse {
public:
    virtual ~NetworkUse() = default;
    // Stops the device's capture and removes its port routes; true when confirmed or nothing ran.
    virtual boost::asio::awaitable<bool> finish(std::string id, ManagedPlatform platform);
};

// Test conditions set on a device, as a teardown sees them.
class ConditionsUse {
public:
    virtual ~ConditionsUse() = default;
    // Puts back what was changed on the device and forgets the device; true when nothing was
    // changed or every undo the device supports succeeded. Never throws.
    virtual boost::asio::awaitable<bool> restore(std::string id,
                                                 std::shared_ptr<DeviceController> controller) = 0;
};

} // namespace obrisk
