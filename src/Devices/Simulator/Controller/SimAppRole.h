#pragma once

// The simulator controller's apps and their data: listing, installing, removing, launching,
// stopping, opening links, copying files, and an app's data folder, preferences and quick actions,
// each carried out by the controller's SimApps. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Session/DeviceEnvironmentController.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class SimApps;

class SimAppRole : public virtual DeviceEnvironmentController {
public:
    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token stop = {}) override;
    boost::asio::awaitable<void> install(std::filesystem::path package, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> uninstall(std::string app, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> launch(std::string app, std::vector<std::string> arguments,
                                        std::stop_token stop = {}) override;
    boost::asio::awaitable<void> launch(std::string app, ControlLaunchOptions options,
                                        std::stop_token stop = {}) override;
    boost::asio::awaitable<void> terminate(std::string app, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> openURL(std::string url, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> pushFile(std::filesystem::path local, std::optional<std::string> app,
                                          std::string devicePath, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> pullFile(std::optional<std::string> app, std::string devicePath,
                                          std::filesystem::path local, std::stop_token stop = {}) override;

    // ---- an app's data (DeviceEnvironmentController) ----
    boost::asio::awaitable<std::vector<ControlFileEntry>> listFiles(std::optional<std::string> app,
                                                                    std::string path) override;
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string app) override;
    boost::asio::awaitable<void> setPreference(ControlPreference preference, std::string app) override;
    boost::asio::awaitable<std::vector<std::string>> shortcuts(std::string app) override;
    boost::asio::awaitable<void> runShortcut(std::string title, std::string app) override;

private:
    virtual SimApps& apps() = 0;
};

} // namespace obrisk
