#include "Devices/Simulator/Controller/SimAppRole.h"

#include "Devices/Simulator/Controller/SimApps.h"

namespace obrisk {

// --- Apps ------------------------------------------------------------------------------------------

boost::asio::awaitable<std::vector<ControlApp>> SimAppRole::listApps(std::stop_token) {
    co_return co_await apps().listApps();
}

boost::asio::awaitable<void> SimAppRole::install(std::filesystem::path package, std::stop_token stop) {
    co_await apps().install(std::move(package), std::move(stop));
}

boost::asio::awaitable<void> SimAppRole::uninstall(std::string app, std::stop_token stop) {
    co_await apps().uninstall(std::move(app), std::move(stop));
}

boost::asio::awaitable<void> SimAppRole::launch(std::string app, std::vector<std::string> arguments,
                                                std::stop_token stop) {
    co_await apps().launch(std::move(app), std::move(arguments), std::move(stop));
}

boost::asio::awaitable<void> SimAppRole::launch(std::string app, ControlLaunchOptions options,
                                                std::stop_token stop) {
    co_await apps().launch(std::move(app), std::move(options), std::move(stop));
}

boost::asio::awaitable<void> SimAppRole::terminate(std::string app, std::stop_token stop) {
    co_await apps().terminate(std::move(app), std::move(stop));
}

boost::asio::awaitable<void> SimAppRole::openURL(std::string url, std::stop_token stop) {
    co_await apps().openURL(std::move(url), std::move(stop));
}

// --- App data --------------------------------------------------------------------------------------

boost::asio::awaitable<std::vector<ControlFileEntry>> SimAppRole::listFiles(std::optional<std::string> app,
                                                                            std::string path) {
    co_return co_await apps().listFiles(std::move(app), std::move(path));
}

boost::asio::awaitable<std::vector<ControlPreference>> SimAppRole::preferences(std::string app) {
    co_return co_await apps().preferences(std::move(app));
}

boost::asio::awaitable<void> SimAppRole::setPreference(ControlPreference preference, std::string app) {
    co_await apps().setPreference(std::move(preference), std::move(app));
}

boost::asio::awaitable<std::vector<std::string>> SimAppRole::shortcuts(std::string app) {
    co_return co_await apps().shortcuts(std::move(app));
}

boost::asio::awaitable<void> SimAppRole::runShortcut(std::string title, std::string app) {
    co_await apps().runShortcut(std::move(title), std::move(app));
}

boost::asio::awaitable<void> SimAppRole::pushFile(std::filesystem::path local, std::optional<std::string> app,
                                                  std::string devicePath, std::stop_token) {
    co_await apps().pushFile(std::move(local), std::move(app), std::move(devicePath));
}

boost::asio::awaitable<void> SimAppRole::pullFile(std::optional<std::string> app, std::string devicePath,
                                                  std::filesystem::path local, std::stop_token) {
    co_await apps().pullFile(std::move(app), std::move(devicePath), std::move(local));
}

} // namespace obrisk
