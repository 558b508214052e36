// The simulator controller's operations that its collaborators carry out: the apps and their data
// (SimApps), the device's conditions (SimConditions) and the utilities (SimUtilities).

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Controller/SimulatorController.h"

namespace obrisk {

// --- Apps ------------------------------------------------------------------------------------------

boost::asio::awaitable<std::vector<ControlApp>> SimulatorController::listApps() {
    co_return co_await apps_.listApps();
}

boost::asio::awaitable<void> SimulatorController::install(std::filesystem::path package) {
    co_await apps_.install(std::move(package));
}

boost::asio::awaitable<void> SimulatorController::uninstall(std::string app) {
    co_await apps_.uninstall(std::move(app));
}

boost::asio::awaitable<void> SimulatorController::launch(std::string app,
                                                         std::vector<std::string> arguments) {
    co_await apps_.launch(std::move(app), std::move(arguments));
}

boost::asio::awaitable<void> SimulatorController::launch(std::string app, ControlLaunchOptions options) {
    co_await apps_.launch(std::move(app), std::move(options));
}

boost::asio::awaitable<void> SimulatorController::terminate(std::string app) {
    co_await apps_.terminate(std::move(app));
}

boost::asio::awaitable<void> SimulatorController::openURL(std::string url) {
    co_await apps_.openURL(std::move(url));
}

// --- App data --------------------------------------------------------------------------------------

boost::asio::awaitable<std::vector<ControlFileEntry>>
SimulatorController::listFiles(std::optional<std::string> app, std::string path) {
    co_return co_await apps_.listFiles(std::move(app), std::move(path));
}

boost::asio::awaitable<std::vector<ControlPreference>> SimulatorController::preferences(std::string app) {
    co_return co_await apps_.preferences(std::move(app));
}

boost::asio::awaitable<void> SimulatorController::setPreference(ControlPreference preference,
                                                                std::string app) {
    co_await apps_.setPreference(std::move(preference), std::move(app));
}

boost::asio::awaitable<std::vector<std::string>> SimulatorController::shortcuts(std::string app) {
    co_return co_await apps_.shortcuts(std::move(app));
}

boost::asio::awaitable<void> SimulatorController::runShortcut(std::string title, std::string app) {
    co_await apps_.runShortcut(std::move(title), std::move(app));
}

boost::asio::awaitable<void> SimulatorController::pushFile(std::filesystem::path local,
                                                           std::optional<std::string> app,
                                                           std::string devicePath) {
    co_await apps_.pushFile(std::move(local), std::move(app), std::move(devicePath));
}

boost::asio::awaitable<void> SimulatorController::pullFile(std::optional<std::string> app,
                                                           std::string devicePath,
                                                           std::filesystem::path local) {
    co_await apps_.pullFile(std::move(app), std::move(devicePath), std::move(local));
}

// --- Conditions ------------------------------------------------------------------------------------

boost::asio::awaitable<void> SimulatorController::setEnvironment(ControlEnvironment environment) {
    co_await conditions_.setEnvironment(std::move(environment));
}

boost::asio::awaitable<void> SimulatorController::resetEnvironment() {
    co_await conditions_.resetEnvironment();
}

boost::asio::awaitable<void> SimulatorController::setNetwork(ControlNetworkCondition) {
    throw ControlError::unsupported(
        "A simulator uses this computer's network and has none of its own to condition.");
    co_return;
}

boost::asio::awaitable<void> SimulatorController::setCamera(std::optional<std::string>) {
    throw ControlError::unsupported("A simulator has no camera to feed, and reaching apps' capture sessions "
                                    "would mean injecting code into them.");
    co_return;
}

boost::asio::awaitable<void> SimulatorController::playRoute(std::vector<ControlRoutePoint> points) {
    co_await conditions_.playRoute(std::move(points));
}

boost::asio::awaitable<void> SimulatorController::stopRoute() {
    co_await conditions_.stopRoute();
}

boost::asio::awaitable<void> SimulatorController::sendNotification(ControlNotification notification) {
    co_await conditions_.sendNotification(std::move(notification));
}

boost::asio::awaitable<void> SimulatorController::resetPermissions(std::string app) {
    co_await conditions_.resetPermissions(std::move(app));
}

boost::asio::awaitable<void> SimulatorController::setStatusBar(std::optional<ControlStatusBar> statusBar) {
    co_await conditions_.setStatusBar(std::move(statusBar));
}

// --- Utilities -------------------------------------------------------------------------------------

std::set<std::string, std::less<>> SimulatorController::supportedUtilities() const {
    return SimUtilities::supported();
}

boost::asio::awaitable<JSONValue> SimulatorController::utility(std::string name, JSONObject arguments) {
    co_return co_await utilities_.run(std::move(name), std::move(arguments));
}

} // namespace obrisk
