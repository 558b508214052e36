#include "Devices/Android/Controller/AndroidAppRole.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidAppCalls.h"

#include <string_view>

namespace obrisk {

namespace androidapprole_detail {

constexpr std::string_view environmentText =
    "Android Activity launches cannot pass process environment variables through the connected helper.";
constexpr std::string_view localeText =
    "Per-app Android language/locale requires a configured platform API; launch extras do not establish the "
    "app locale.";

} // namespace androidapprole_detail

// Each call struct is named before it is awaited, so it outlives the awaited call.

boost::asio::awaitable<std::vector<ControlApp>> AndroidAppRole::listApps(std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_return co_await calls.listApps(std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::install(std::filesystem::path package, std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_await calls.install(std::move(package), std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::uninstall(std::string app, std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_await calls.uninstall(std::move(app), std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::launch(std::string app, ControlLaunchOptions options,
                                                    std::stop_token stop) {
    if (!options.environment.empty()) {
        throw ControlError::unsupported(std::string(androidapprole_detail::environmentText));
    }
    if (options.language || options.locale) {
        throw ControlError::unsupported(std::string(androidapprole_detail::localeText));
    }
    co_await launch(std::move(app), std::move(options.arguments), std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::launch(std::string app, std::vector<std::string> arguments,
                                                    std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_await calls.launch(std::move(app), std::move(arguments), std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::terminate(std::string app, std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_await calls.terminate(std::move(app), std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::openURL(std::string url, std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_await calls.openURL(std::move(url), std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::setPermission(std::string permission, std::string app,
                                                           bool granted, std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_await calls.setPermission(std::move(permission), std::move(app), granted, std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::pushFile(std::filesystem::path local,
                                                      std::optional<std::string> app, std::string devicePath,
                                                      std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_await calls.pushFile(std::move(local), std::move(app), std::move(devicePath), std::move(stop));
}

boost::asio::awaitable<void> AndroidAppRole::pullFile(std::optional<std::string> app, std::string devicePath,
                                                      std::filesystem::path local, std::stop_token stop) {
    auto self = keepAlive();
    AndroidAppCalls calls = appCalls();
    co_await calls.pullFile(std::move(app), std::move(devicePath), std::move(local), std::move(stop));
}

} // namespace obrisk
