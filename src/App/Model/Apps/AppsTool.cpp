/*
 * Lists a device's apps and runs operations on them, each as its own task. An action wraps its
 * service call in a Work and hands it to perform, which checks the lease, records the task in
 * inFlight_ and waits while runOperation carries the work out and turns any failure into `error`.
 * finish reads the same records to wait for a device's tasks or cancel them, and takes the cutOff_
 * mark that runOperation leaves after a failure with an unknown result. Listings are tied to
 * loadedPlatform, so a late answer for another device is dropped.
 */
#include "App/Model/Apps/AppsTool.h"

#include "App/Model/DesktopServices.h"
#include "App/Shared/ToolError.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "DeviceManagement/AppIconService.h"
#include "DeviceManagement/AppsService.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/DeviceWork.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace obrisk {

// The clock is kept by reference and must outlive the tool.
AppsTool::AppsTool(Clock& clock, std::shared_ptr<AppsService> service,
                   std::shared_ptr<AppIconService> iconService)
    : icons(std::move(iconService)), clock_(clock), service_(std::move(service)) { }

AppsService& AppsTool::service() {
    if (!service_) {
        service_ = std::make_shared<AppsService>();
    }
    // Once set, service_ is never replaced, so the reference holds for the tool's whole life.
    return *service_;
}

// Works on a copy of the list, so apps can be moved out of it while the observable keeps its own.
// The sorted order is kept.
std::vector<InstalledApp> AppsTool::visible() const {
    std::vector<InstalledApp> all = apps.get();
    bool system = showsSystem.get();
    std::string typed = search.get();
    std::string folded = screentext::caseFolded(typed);
    std::vector<InstalledApp> shown;
    for (InstalledApp& app : all) {
        // Checked before the search, so a hidden system app does not appear even when its name
        // matches.
        if (app.isSystem && !system) {
            continue;
        }
        // As typed, not trimmed: a blank matches names or ids that hold one.
        if (!typed.empty() && screentext::caseFolded(app.name).find(folded) == std::string::npos &&
            screentext::caseFolded(app.id).find(folded) == std::string::npos) {
            continue;
        }
        shown.push_back(std::move(app));
    }
    return shown;
}

boost::asio::awaitable<void> AppsTool::load(ManagedPlatform platform) {
    // Holds the tool across the waits below. lock() gives null for a tool not owned by a shared
    // pointer, where shared_from_this() would throw; the caller must then keep the tool alive.
    const std::shared_ptr<AppsTool> keep = weak_from_this().lock();
    // The old device's apps and its open question go before the wait, so neither can be acted on
    // against the new device.
    if (loadedPlatform != platform) {
        apps.set({});
        confirming.set(std::nullopt);
        loadedPlatform = platform;
    }
    isLoading.set(true);
    std::vector<InstalledApp> listed;
    try {
        listed = co_await service().list(platform);
    } catch (...) {
        // A failed listing leaves `apps` as it was: empty after a device change, otherwise the
        // previous list.
        error.set(ToolError::describe(std::current_exception()));
        isLoading.set(false);
        co_return;
    }
    // The person moved to another device meanwhile: this list is not theirs any more.
    if (loadedPlatform != platform) {
        // If A's list arrives after load(B) has set loadedPlatform to B, it ends here and neither
        // `apps` nor the icons see it.
        isLoading.set(false);
        co_return;
    }
    std::vector<InstalledApp> sorted = std::move(listed);
    std::stable_sort(sorted.begin(), sorted.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return screentext::localizedCaseInsensitiveLess(a.name, b.name);
    });
    apps.set(sorted);
    // The icon store queues apps in the order given, so icons are asked for from the top of the
    // sorted list down.
    icons.load(sorted, platform, co_await boost::asio::this_coro::executor);
    error.set(std::nullopt);
    isLoading.set(false);
}

boost::asio::awaitable<void> AppsTool::reloadAfter(ManagedPlatform platform) {
    const std::shared_ptr<AppsTool> keep = weak_from_this().lock();
    // A successful load clears `error`, which would wipe an install's failure before it could be
    // read. It is saved here and put back only if the listing left no error of its own.
    std::optional<std::string> failure = error.get();
    co_await load(platform);
    if (failure && !error.get()) {
        error.set(failure);
    }
}

boost::asio::awaitable<bool> AppsTool::finish(ManagedPlatform platform, Clock::Duration patience,
                                              OneShot<> quitting) {
    // The tasks are copied out because perform erases its entries from inFlight_ while this
    // coroutine waits, which would upset a loop over the map itself.
    std::vector<MainTask> running;
    for (const auto& [key, operation] : inFlight_) {
        if (operation.platform == platform) {
            running.push_back(operation.task);
        }
    }
    if (!running.empty()) {
        std::vector<OneShot<>> ends;
        for (const MainTask& task : running) {
            ends.push_back(task.done());
        }
        if (!co_await DeviceWork::finished(std::move(ends), patience, std::move(quitting), clock_)) {
            for (const MainTask& task : running) {
                task.cancel();
                // Cancelling only asks a task to stop; waiting for its end makes sure it no longer
                // works on the device when finish returns.
                co_await task.finished();
            }
            // Cleared after the waits, because a cancelled operation may set the mark as it ends.
            // Cleared any earlier, it would spoil the next finish.
            cutOff_.erase(platform);
            co_return false;
        }
    }
    // erase returns how many marks it removed: 0 means no unknown outcome, so true. With a mark
    // set, this call returns false and the next one starts afresh, even if nothing was running.
    co_return cutOff_.erase(platform) == 0;
}

std::size_t AppsTool::inFlight(const ManagedPlatform& platform) const {
    return static_cast<std::size_t>(std::count_if(inFlight_.begin(), inFlight_.end(), [&](const auto& entry) {
        return entry.second.platform == platform;
    }));
}

boost::asio::awaitable<void> AppsTool::perform(std::string title, ManagedPlatform platform, Work work) {
    const std::shared_ptr<AppsTool> keep = weak_from_this().lock();
    // A tool that was given no lease check refuses every operation.
    if (!holdsLease || !holdsLease(platform)) {
        error.set("This device was disconnected.");
        co_return;
    }
    busyID.set(title);
    // A key of its own for each run lets two operations on the same app be tracked and erased
    // separately.
    std::uint64_t key = nextKey_++;
    auto executor = co_await boost::asio::this_coro::executor;
    MainTask task = MainTask::start(
        executor,
        [this, platform, work](std::stop_token stop) {
            return runOperation(platform, work, std::move(stop));
        },
        "apps: " + title);
    // Nothing suspends between starting the task and recording it, so a finish on the main thread
    // cannot slip in between and miss it.
    inFlight_.emplace(key, Running{platform, task});
    // runOperation catches what the work throws, so a failed operation still gets to the clean-up
    // below.
    co_await task.finished();
    inFlight_.erase(key);
    busyID.set(std::nullopt);
}

boost::asio::awaitable<void> AppsTool::runOperation(ManagedPlatform platform, Work work,
                                                    std::stop_token stop) {
    try {
        co_await work(std::move(stop));
        error.set(std::nullopt);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        // The device may have done part of it: the teardown must not count its cleanup confirmed.
        if (leavesDeviceWorkUnknown(failure)) {
            // The mark outlives the operation's entry in inFlight_, so a finish that comes later
            // still learns of it.
            cutOff_.insert(platform);
        }
        error.set(ToolError::describe(failure));
    }
}

// Only builds the work; nothing is installed until perform runs it. File and platform are captured
// by value because that happens after this call has returned.
AppsTool::Work AppsTool::install(std::filesystem::path file, ManagedPlatform platform) {
    return [this, file, platform](std::stop_token stop) {
        return service().install(fileURL(file), platform, stop);
    };
}

boost::asio::awaitable<void> AppsTool::installFile(std::filesystem::path file, ManagedPlatform platform) {
    // Taken in a statement of its own: the arguments below are evaluated in no fixed order, and
    // one of them moves `file` away.
    std::string name = file.filename().string();
    co_await perform(std::move(name), platform, install(std::move(file), platform));
}

boost::asio::awaitable<void> AppsTool::launch(InstalledApp app, ManagedPlatform platform) {
    co_await perform(app.id, platform, [this, id = app.id, platform](std::stop_token stop) {
        return service().launch(id, platform, stop);
    });
}

boost::asio::awaitable<void> AppsTool::terminate(InstalledApp app, ManagedPlatform platform) {
    co_await perform(app.id, platform, [this, id = app.id, platform](std::stop_token stop) {
        return service().terminate(id, platform, stop);
    });
}

boost::asio::awaitable<void> AppsTool::confirm(InstalledApp app, ManagedPlatform platform) {
    const std::shared_ptr<AppsTool> keep = weak_from_this().lock();
    // The choice must be read before `confirming` is cleared; afterwards every confirmation would
    // look like an uninstall.
    std::optional<Confirming> pending = confirming.get();
    bool clearsData = pending && pending->clearsData;
    confirming.set(std::nullopt);
    co_await perform(app.id, platform, [this, id = app.id, platform, clearsData](std::stop_token stop) {
        return clearsData ? service().clearData(id, platform, stop) : service().uninstall(id, platform, stop);
    });
    // Clearing data leaves the app installed, so only an uninstall needs a new list. reloadAfter
    // keeps the uninstall's failure readable.
    if (!clearsData) {
        co_await reloadAfter(platform);
    }
}

boost::asio::awaitable<void> AppsTool::chooseAndInstall(ManagedPlatform platform) {
    const std::shared_ptr<AppsTool> keep = weak_from_this().lock();
    if (!picker) {
        co_return;
    }
    // An app bundle is a folder, so folders are pickable as single items beside files.
    std::optional<std::filesystem::path> chosen = co_await picker->chooseToOpen(FileOpenRequest{
        .title = "Install App", .message = std::string(chooseMessage), .files = true, .folders = true});
    if (!chosen || chosen->empty()) {
        co_return;
    }
    std::string file = chosen->filename().string();
    // Set only once a file is chosen, so a cancelled dialog shows no install.
    installing.set(file);
    co_await installFile(*chosen, platform);
    co_await reloadAfter(platform);
    // `error` is read after the reload, so it holds the install's failure or, failing that, the
    // listing's own. The result is published before `installing` clears, leaving no moment with
    // neither set.
    installed.set(Installed{file, error.get(), ++installs_});
    installing.set(std::nullopt);
}

} // namespace obrisk
