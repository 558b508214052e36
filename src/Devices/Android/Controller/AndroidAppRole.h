#pragma once

// The Android controller's apps, permissions and files: listing, installing, removing, launching,
// stopping, opening links, granting permissions and copying files, each carried out by an
// AndroidAppCalls over the controller's work, shell and helper (the controller makes one per call).
// A launch with process variables or a language is refused before anything reaches the device.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Common/ControllerRole.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct AndroidAppCalls;

class AndroidAppRole : public virtual ControllerRole {
public:
    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token stop = {}) override;
    boost::asio::awaitable<void> install(std::filesystem::path package, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> uninstall(std::string app, std::stop_token stop = {}) override;
    // Unsupported when the options carry process variables, a language or a locale; otherwise the
    // launch with the options' arguments.
    boost::asio::awaitable<void> launch(std::string app, ControlLaunchOptions options,
                                        std::stop_token stop = {}) override;
    boost::asio::awaitable<void> launch(std::string app, std::vector<std::string> arguments,
                                        std::stop_token stop = {}) override;
    boost::asio::awaitable<void> terminate(std::string app, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> openURL(std::string url, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> setPermission(std::string permission, std::string app, bool granted,
                                               std::stop_token stop = {}) override;
    boost::asio::awaitable<void> pushFile(std::filesystem::path local, std::optional<std::string> app,
                                          std::string devicePath, std::stop_token stop = {}) override;
    boost::asio::awaitable<void> pullFile(std::optional<std::string> app, std::string devicePath,
                                          std::filesystem::path local, std::stop_token stop = {}) override;

private:
    // The calls over the controller's work, shell and helper.
    virtual AndroidAppCalls appCalls() = 0;
};

} // namespace obrisk
