#pragma once

// The tool models whose work on a device a teardown waits for, as far as the model drives them.
// Each answers whether its clean-up was confirmed. The apps tool tracks its operations; the builds
// and network tools' defaults record no work, so everything is confirmed.
// Moderately heavy: pulls Boost.Asio's awaitable.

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

// Whether the app still holds a live session on a platform.
using HoldsLease = std::function<bool(const ManagedPlatform&)>;

// Installed apps: installs and launches on a device. Every operation runs as a task of its own,
// tracked per device, so that a teardown can wait for the device's operations (and cut them off
// when they take too long or the app is quitting).
class AppsTool {
public:
    using Work = std::function<boost::asio::awaitable<void>(std::stop_token stop)>;

    explicit AppsTool(Clock& clock = Clock::live()) : clock_(clock) { }
    virtual ~AppsTool() = default;
    HoldsLease holdsLease;
    // Waits for the operations running on the platform, with `patience` (cut to the quit grace once
    // `quitting` settles); true when they all ended in time and none since the last finish on the
    // platform failed in a way that leaves the device's state unknown. Operations that outlast the
    // wait are cancelled and waited for. Every call clears the platform's mark.
    virtual boost::asio::awaitable<bool> finish(ManagedPlatform platform, Clock::Duration patience,
                                                OneShot<> quitting);

    // The failure of the latest operation.
    Observable<std::optional<std::string>> error;
    // The operation started last and still running (an app id or a file name).
    Observable<std::optional<std::string>> busyID;
    // The platform whose installed apps the tool lists now.
    std::optional<ManagedPlatform> loadedPlatform;
    // Runs `work` for the platform under `title` as a tracked task and waits for it: a device the
    // app no longer holds gets "This device was disconnected." and nothing runs; afterwards `error`
    // is cleared or holds the failure's text.
    virtual boost::asio::awaitable<void> perform(std::string title, ManagedPlatform platform, Work work);
    // The work that installs one app file on the platform.
    virtual Work install(std::filesystem::path file, ManagedPlatform platform);
    // Reloads the list of the platform's installed apps.
    virtual boost::asio::awaitable<void> load(ManagedPlatform platform);
    // Lets the person choose an app file and installs it.
    virtual boost::asio::awaitable<void> chooseAndInstall(ManagedPlatform platform);

    // Operations running now on the platform.
    std::size_t inFlight(const ManagedPlatform& platform) const;

private:
    struct Running {
        ManagedPlatform platform;
        MainTask task;
    };
    boost::asio::awaitable<void> runOperation(ManagedPlatform platform, Work work, std::stop_token stop);

    Clock& clock_;
    // Keys count up, so the map keeps the order the operations started in.
    std::map<std::uint64_t, Running> inFlight_;
    std::uint64_t nextKey_ = 0;
    // Platforms where an operation failed with the device's state unknown, until the next finish.
    std::set<ManagedPlatform> cutOff_;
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

} // namespace obrisk
