#include "DeviceControl/Session/DeviceEnvironmentController.h"

namespace obrisk {

boost::asio::awaitable<void> DeviceEnvironmentController::setEnvironment(ControlEnvironment) {
    notOffered("environment overrides");
    co_return;
}

std::optional<std::string> DeviceEnvironmentController::environmentRefusal(const ControlEnvironment&) const {
    return std::nullopt;
}

boost::asio::awaitable<void> DeviceEnvironmentController::resetEnvironment() {
    notOffered("environment overrides");
    co_return;
}

boost::asio::awaitable<void> DeviceEnvironmentController::setNetwork(ControlNetworkCondition) {
    notOffered("network conditions");
    co_return;
}

boost::asio::awaitable<void> DeviceEnvironmentController::playRoute(std::vector<ControlRoutePoint>) {
    notOffered("location routes");
    co_return;
}

boost::asio::awaitable<void> DeviceEnvironmentController::stopRoute() {
    notOffered("location routes");
    co_return;
}

boost::asio::awaitable<void> DeviceEnvironmentController::sendNotification(ControlNotification) {
    notOffered("notifications");
    co_return;
}

boost::asio::awaitable<void> DeviceEnvironmentController::resetPermissions(std::string) {
    notOffered("permission reset");
    co_return;
}

boost::asio::awaitable<void> DeviceEnvironmentController::setStatusBar(std::optional<ControlStatusBar>) {
    notOffered("status bar override");
    co_return;
}

boost::asio::awaitable<std::vector<ControlFileEntry>>
DeviceEnvironmentController::listFiles(std::optional<std::string>, std::string) {
    notOffered("file browsing");
    co_return std::vector<ControlFileEntry>{};
}

boost::asio::awaitable<std::vector<ControlPreference>> DeviceEnvironmentController::preferences(std::string) {
    notOffered("preferences");
    co_return std::vector<ControlPreference>{};
}

boost::asio::awaitable<void> DeviceEnvironmentController::setPreference(ControlPreference, std::string) {
    notOffered("preferences");
    co_return;
}

boost::asio::awaitable<std::vector<std::string>> DeviceEnvironmentController::shortcuts(std::string) {
    notOffered("app shortcuts");
    co_return std::vector<std::string>{};
}

boost::asio::awaitable<void> DeviceEnvironmentController::runShortcut(std::string, std::string) {
    notOffered("app shortcuts");
    co_return;
}

boost::asio::awaitable<void> DeviceEnvironmentController::setCamera(std::optional<std::string>) {
    notOffered("camera feed");
    co_return;
}

} // namespace obrisk
