#pragma once

// The tool models whose work on a device a teardown waits for, as far as the model drives them.
// Each answers whether its clean-up was confirmed. The defaults here stand in until the panels
// themselves exist: no work was recorded, so everything is confirmed.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/ManagedPlatform.h"
#include "Runtime/Clock.h"
#include "Runtime/Observable.h"
#include "Runtime/OneShot.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

    using Work = std::function<boost::asio::awaitable<void>()>;
    // The failure of the latest operation.
    Observable<std::optional<std::string>> error;
    // The platform whose installed apps the tool lists now.
    std::optional<ManagedPlatform> loadedPlatform;
    // Runs `work` for the platform under `title`: a device the app no longer holds gets
    // "This device was disconnected." and nothing runs; afterwards `error` is cleared or holds
    // the failure's text.
    virtual boost::asio::awaitable<void> perform(std::string title, ManagedPlatform platform, Work work);
    // The work that installs one app file on the platform.
    virtual Work install(std::filesystem::path file, ManagedPlatform platform);
    // Reloads the list of the platform's installed apps.
    virtual boost::asio::awaitable<void> load(ManagedPlatform platform);
    // Lets the person choose an app file and installs it.
    virtual boost::asio::awaitable<void> chooseAndInstall(ManagedPlatform platform);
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
