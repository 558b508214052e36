#pragma once

// The tool models whose work on a device a teardown waits for, as far as the model drives them.
// Each answers whether its clean-up was confirmed. The apps tool tracks its operations; the builds
// tool's default and the network use's default record no work, so everything is confirmed (the app
// gives the network tool of its network panel).
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/Apps/AppsTool.h"
#include "App/Model/Conditions/ConditionsTool.h"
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

// Builds and runs on a device.
class BuildTool {
public:
    virtual ~BuildTool() = default;
    HoldsLease holdsLease;
    virtual boost::asio::awaitable<bool> finish(std::string id, Clock::Duration patience, OneShot<> quitting);
};

// Network capture of a device's apps, as a teardown sees it.
class NetworkUse {
public:
    virtual ~NetworkUse() = default;
    // Stops the device's capture and removes its port routes; true when confirmed or nothing ran.
    virtual boost::asio::awaitable<bool> finish(std::string id, ManagedPlatform platform);
};

} // namespace obrisk
