#include "Devices/Android/Controller/AndroidConditionRole.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Controller/AndroidConditions.h"

#include <chrono>

namespace obrisk {

// Each call struct is named before it is awaited, so it outlives the awaited call.

// ---- appearance, location and logs ----

boost::asio::awaitable<void> AndroidConditionRole::setAppearance(ControlAppearance appearance,
                                                                 std::stop_token stop) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("appearance");
    co_await calls.setAppearance(appearance, std::move(stop));
}

boost::asio::awaitable<void> AndroidConditionRole::setLocation(double latitude, double longitude,
                                                               std::stop_token stop) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("location");
    co_await calls.setLocation(latitude, longitude, std::move(stop));
}

boost::asio::awaitable<std::vector<ControlLogLine>> AndroidConditionRole::logs(std::optional<Date> since,
                                                                               std::optional<std::string> app,
                                                                               std::int64_t limit,
                                                                               std::stop_token stop) {
    auto self = keepAlive();
    std::optional<std::int64_t> sinceMilliseconds;
    if (since) {
        sinceMilliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(since->time_since_epoch()).count();
    }
    AndroidConditionCalls calls = conditionCalls("logs");
    co_return co_await calls.logs(sinceMilliseconds, std::move(app), limit, std::move(stop));
}

// ---- the device's conditions ----

boost::asio::awaitable<void> AndroidConditionRole::setEnvironment(ControlEnvironment environment) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("environment overrides");
    co_await calls.setEnvironment(std::move(environment));
}

boost::asio::awaitable<void> AndroidConditionRole::resetEnvironment() {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("environment overrides");
    co_await calls.resetEnvironment();
}

boost::asio::awaitable<void> AndroidConditionRole::setNetwork(ControlNetworkCondition condition) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("network conditions");
    co_await calls.setNetwork(condition);
}

boost::asio::awaitable<void> AndroidConditionRole::playRoute(std::vector<ControlRoutePoint> points) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("location routes");
    co_await calls.playRoute(std::move(points));
}

boost::asio::awaitable<void> AndroidConditionRole::stopRoute() {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("location routes");
    co_await calls.stopRoute();
}

boost::asio::awaitable<void> AndroidConditionRole::sendNotification(ControlNotification notification) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("notifications");
    co_await calls.sendNotification(std::move(notification));
}

boost::asio::awaitable<void> AndroidConditionRole::resetPermissions(std::string app) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("permission reset");
    co_await calls.resetPermissions(std::move(app));
}

boost::asio::awaitable<void> AndroidConditionRole::setStatusBar(std::optional<ControlStatusBar> statusBar) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("status bar override");
    co_await calls.setStatusBar(std::move(statusBar));
}

boost::asio::awaitable<std::vector<ControlFileEntry>>
AndroidConditionRole::listFiles(std::optional<std::string> app, std::string path) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("file browsing");
    co_return co_await calls.listFiles(std::move(app), std::move(path));
}

boost::asio::awaitable<std::vector<ControlPreference>> AndroidConditionRole::preferences(std::string app) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("preferences");
    co_return co_await calls.preferences(std::move(app));
}

boost::asio::awaitable<void> AndroidConditionRole::setPreference(ControlPreference preference,
                                                                 std::string app) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("preferences");
    co_await calls.setPreference(std::move(preference), std::move(app));
}

boost::asio::awaitable<std::vector<std::string>> AndroidConditionRole::shortcuts(std::string app) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("app shortcuts");
    co_return co_await calls.shortcuts(std::move(app));
}

boost::asio::awaitable<void> AndroidConditionRole::runShortcut(std::string title, std::string app) {
    auto self = keepAlive();
    AndroidConditionCalls calls = conditionCalls("app shortcuts");
    co_await calls.runShortcut(std::move(title), std::move(app));
}

boost::asio::awaitable<void> AndroidConditionRole::setCamera(std::optional<std::string>) {
    throw ControlError::unsupported(std::string(kind() == ControlDeviceKind::emulator
                                                    ? AndroidConditionCalls::emulatorCameraText
                                                    : AndroidConditionCalls::phoneCameraText));
    co_return;
}

} // namespace obrisk
