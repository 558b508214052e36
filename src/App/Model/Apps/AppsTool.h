#pragma once

// The apps installed on the shown device and what a person does with them: list, install from a
// file, launch, stop, uninstall and clear data. Every operation runs as a task of its own, tracked
// per device, so that a teardown can wait for the device's operations (and cut them off when they
// take too long or the app is quitting).
//
//   co_await apps.load(platform);                 // apps, sorted by name; icons start filling
//   apps.search.set("maps");  apps.visible();     // what the panel lists
//   co_await apps.launch(app, platform);          // busyID names the app while it runs
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/Apps/AppIconStore.h"
#include "App/Model/DeviceWorkTools.h"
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
#include <string_view>
#include <vector>

namespace obrisk {

class AppsService;
class FilePicker;

// Owned by a shared pointer (as the model owns it), the tool outlives its owner until its running
// operations and listings end: a listing that answers after the app let its model go finishes on the
// tool, not on freed memory.
class AppsTool : public std::enable_shared_from_this<AppsTool> {
public:
    using Work = std::function<boost::asio::awaitable<void>(std::stop_token stop)>;
    // The app whose uninstall (clearsData false) or data clearing waits for the person's yes.
    struct Confirming {
        std::string id;
        bool clearsData = false;
        bool operator==(const Confirming&) const = default;
    };
    // How an install of a chosen file went; `number` counts them, so the same outcome twice is two.
    struct Installed {
        std::string file;
        std::optional<std::string> failure;
        std::uint64_t number = 0;
        bool operator==(const Installed&) const = default;
    };

    static constexpr std::string_view chooseMessage = "Choose an .app, .ipa or .apk to install.";

    // Without a service the tool makes the system's own on first use.
    explicit AppsTool(Clock& clock = Clock::live(), std::shared_ptr<AppsService> service = nullptr,
                      std::shared_ptr<AppIconService> iconService = nullptr);
    virtual ~AppsTool() = default;

    Observable<std::vector<InstalledApp>> apps; // of loadedPlatform, sorted by name
    Observable<bool> isLoading;
    // The operation started last and still running (an app id or a file name).
    Observable<std::optional<std::string>> busyID;
    // The failure of the latest listing or operation.
    Observable<std::optional<std::string>> error;
    Observable<std::string> search;
    Observable<bool> showsSystem;
    Observable<std::optional<Confirming>> confirming;
    // The file chooseAndInstall installs now (its name), and how its last install went: the stage
    // shows the file installing and then says how it went, as for a dropped file.
    Observable<std::optional<std::string>> installing;
    Observable<std::optional<Installed>> installed;
    AppIconStore icons;
    // The platform whose installed apps the tool lists now.
    std::optional<ManagedPlatform> loadedPlatform;
    HoldsLease holdsLease;
    // The open dialog of chooseAndInstall (none: nothing can be chosen).
    std::shared_ptr<FilePicker> picker;

    // The apps the panel lists: system apps only when shown, filtered by name or id.
    std::vector<InstalledApp> visible() const;

    // Lists the platform's apps; a listing for a device no longer loaded is dropped.
    virtual boost::asio::awaitable<void> load(ManagedPlatform platform);
    // Lists them again after an operation on the platform: that operation's failure stays in
    // `error` for the person to read (a listing that fails itself says so instead).
    boost::asio::awaitable<void> reloadAfter(ManagedPlatform platform);
    // Runs `work` for the platform under `title` as a tracked task and waits for it: a device the
    // app no longer holds gets "This device was disconnected." and nothing runs; afterwards `error`
    // is cleared or holds the failure's text.
    virtual boost::asio::awaitable<void> perform(std::string title, ManagedPlatform platform, Work work);
    // The work that installs one app file on the platform.
    virtual Work install(std::filesystem::path file, ManagedPlatform platform);
    // Performs that install under the file's name (not its path); does not reload the list.
    boost::asio::awaitable<void> installFile(std::filesystem::path file, ManagedPlatform platform);
    boost::asio::awaitable<void> launch(InstalledApp app, ManagedPlatform platform);
    boost::asio::awaitable<void> terminate(InstalledApp app, ManagedPlatform platform);
    // Carries out the uninstall or data clearing `confirming` waits for (an uninstall when nothing
    // waits); an uninstall reloads the list.
    boost::asio::awaitable<void> confirm(InstalledApp app, ManagedPlatform platform);
    // Lets the person choose an app file, installs it and reloads.
    virtual boost::asio::awaitable<void> chooseAndInstall(ManagedPlatform platform);

    // Waits for the operations running on the platform, with `patience` (cut to the quit grace once
    // `quitting` settles); true when they all ended in time and none since the last finish on the
    // platform failed in a way that leaves the device's state unknown. Operations that outlast the
    // wait are cancelled and waited for. Every call clears the platform's mark.
    virtual boost::asio::awaitable<bool> finish(ManagedPlatform platform, Clock::Duration patience,
                                                OneShot<> quitting);

    // Operations running now on the platform.
    std::size_t inFlight(const ManagedPlatform& platform) const;

private:
    struct Running {
        ManagedPlatform platform;
        MainTask task;
    };
    AppsService& service();
    boost::asio::awaitable<void> runOperation(ManagedPlatform platform, Work work, std::stop_token stop);

    Clock& clock_;
    std::shared_ptr<AppsService> service_;
    // Keys count up, so the map keeps the order the operations started in.
    std::map<std::uint64_t, Running> inFlight_;
    std::uint64_t nextKey_ = 0;
    std::uint64_t installs_ = 0;
    // Platforms where an operation failed with the device's state unknown, until the next finish.
    std::set<ManagedPlatform> cutOff_;
};

} // namespace obrisk
