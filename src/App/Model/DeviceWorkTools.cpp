#include "App/Model/DeviceWorkTools.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/ErrorText.h"

namespace obrisk {

boost::asio::awaitable<bool> AppsTool::finish(ManagedPlatform, Clock::Duration, OneShot<>) {
    co_return true;
}

boost::asio::awaitable<void> AppsTool::perform(std::string, ManagedPlatform platform, Work work) {
    if (holdsLease && !holdsLease(platform)) {
        error.set("This device was disconnected.");
        co_return;
    }
    try {
        co_await work();
        error.set(std::nullopt);
    } catch (...) {
        error.set(errorText(std::current_exception()));
    }
}

// Installing needs the apps panel's own tooling; until it is there the work says so.
AppsTool::Work AppsTool::install(std::filesystem::path, ManagedPlatform) {
    return []() -> boost::asio::awaitable<void> {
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

boost::asio::awaitable<bool> ConditionsTool::restore(std::string, std::shared_ptr<DeviceController>) {
    co_return true;
}

} // namespace obrisk
