#pragma once

// Lists, installs, launches, terminates and removes apps, and clears app data, on a simulator,
// an iPhone or an Android device, through the device tools run as child processes.
//
//   AppsService apps;                                           // system runner, tool paths of this process
//   auto list = co_await apps.list(ManagedPlatform::android("emulator-5554"), stop);
//   co_await apps.install(fileURL("/builds/Demo.apk"), platform, stop);
//   co_await apps.launch("com.example.demo", platform, stop);
//
// Identifiers are checked before anything runs; failures are DeviceManagementError (text for the
// user), or the runner's and the file system's own errors passed on.

#include "DeviceManagement/ManagedPlatform.h"
#include "DeviceManagement/ProcessRunner.h"
#include "DeviceManagement/ToolPaths.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// A file URL for a local path, with the characters a URL cannot hold percent-encoded.
std::string fileURL(const std::filesystem::path& path);

class AppsService {
public:
    AppsService();
    // `temporaryFolder` is where archive work folders go (default: the user's temporary folder).
    AppsService(std::shared_ptr<ProcessRunner> runner, ToolPaths tools,
                std::filesystem::path temporaryFolder = {});
    virtual ~AppsService() = default;

    // Virtual so that a tool model's tests can stand in for the device.
    virtual boost::asio::awaitable<std::vector<InstalledApp>> list(ManagedPlatform on,
                                                                   std::stop_token stop = {});
    virtual boost::asio::awaitable<void> install(std::string fileURL, ManagedPlatform on,
                                                 std::stop_token stop = {});
    virtual boost::asio::awaitable<void> launch(std::string id, ManagedPlatform on,
                                                std::stop_token stop = {});
    virtual boost::asio::awaitable<void> terminate(std::string id, ManagedPlatform on,
                                                   std::stop_token stop = {});
    virtual boost::asio::awaitable<void> uninstall(std::string id, ManagedPlatform on,
                                                   std::stop_token stop = {});
    virtual boost::asio::awaitable<void> clearData(std::string id, ManagedPlatform on,
                                                   std::stop_token stop = {});

    const ToolPaths& tools() const noexcept { return tools_; }

private:
    boost::asio::awaitable<ProcessOutput> runTool(std::string executable, std::vector<std::string> arguments,
                                                  double timeout, std::stop_token stop);
    boost::asio::awaitable<std::string> deviceApps(std::string udid, std::stop_token stop);
    boost::asio::awaitable<void> installPhoneApp(std::string bundlePath, std::string udid,
                                                 std::stop_token stop);
    boost::asio::awaitable<void> installIPA(std::string archivePath, std::string udid, std::stop_token stop);
    boost::asio::awaitable<void> androidSuccess(std::vector<std::string> arguments, double timeout,
                                                std::stop_token stop);

    std::shared_ptr<ProcessRunner> runner_;
    ToolPaths tools_;
    std::filesystem::path temporaryFolder_;
};

} // namespace obrisk
