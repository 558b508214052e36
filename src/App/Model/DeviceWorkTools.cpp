#include "App/Model/DeviceWorkTools.h"

#include "App/Panes/ToolError.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "Runtime/DeviceWork.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace obrisk {

boost::asio::awaitable<bool> AppsTool::finish(ManagedPlatform platform, Clock::Duration patience,
                                              OneShot<> quitting) {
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
                co_await task.finished();
            }
            cutOff_.erase(platform);
            co_return false;
        }
    }
    co_return cutOff_.erase(platform) == 0;
}

std::size_t AppsTool::inFlight(const ManagedPlatform& platform) const {
    return static_cast<std::size_t>(std::count_if(inFlight_.begin(), inFlight_.end(), [&](const auto& entry) {
        return entry.second.platform == platform;
    }));
}

boost::asio::awaitable<void> AppsTool::perform(std::string title, ManagedPlatform platform, Work work) {
    if (holdsLease && !holdsLease(platform)) {
        error.set("This device was disconnected.");
        co_return;
    }
    busyID.set(title);
    std::uint64_t key = nextKey_++;
    auto executor = co_await boost::asio::this_coro::executor;
    MainTask task = MainTask::start(
        executor,
        [this, platform, work](std::stop_token stop) {
            return runOperation(platform, work, std::move(stop));
        },
        "apps: " + title);
    inFlight_.emplace(key, Running{platform, task});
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
            cutOff_.insert(platform);
        }
        error.set(ToolError::describe(failure));
    }
}

// Installing needs the apps panel's own tooling; until it is there the work says so.
AppsTool::Work AppsTool::install(std::filesystem::path, ManagedPlatform) {
    return [](std::stop_token) -> boost::asio::awaitable<void> {
        throw BackendFailure::unavailable("Installing apps is not available yet.");
        co_return;
    };
}

boost::asio::awaitable<void> AppsTool::load(ManagedPlatform platform) {
    loadedPlatform = platform;
    co_return;
}

boost::asio::awaitable<void> AppsTool::chooseAndInstall(ManagedPlatform) {
    co_return;
}

boost::asio::awaitable<bool> BuildTool::finish(std::string, Clock::Duration, OneShot<>) {
    co_return true;
}

boost::asio::awaitable<bool> NetworkTool::finish(std::string, ManagedPlatform) {
    co_return true;
}

} // namespace obrisk
