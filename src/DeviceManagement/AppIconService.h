#pragma once

// Finds and caches app icons: from the app bundle on disk for a simulator, out of the base
// package pulled off the device for Android (with aapt2). iPhones get none. Every answer, "no
// icon" included, is cached per device and app version until forget(). Never fails.
//
//   AppIconService icons;
//   std::optional<std::string> png = co_await icons.icon(app, platform, stop);

#include "DeviceManagement/ManagedPlatform.h"
#include "DeviceManagement/ProcessRunner.h"
#include "DeviceManagement/ToolPaths.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class PropertyList;

namespace AppIconParsing {
// Icon stems named by an Info.plist dictionary, in order of collection, without repeats.
std::vector<std::string> iconNames(const PropertyList& infoPlist);
// The ".png" files (any letter case) whose stem is one of `names`, sorted.
std::vector<std::string> matchingFiles(const std::vector<std::string>& names,
                                       const std::vector<std::string>& files);
// The icon path of the highest density in aapt2's badging dump.
std::optional<std::string> badgingIcon(std::string_view badging);
std::string stem(std::string_view fileName);
} // namespace AppIconParsing

class AppIconService {
public:
    struct Counts {
        std::size_t withIcon = 0;
        std::size_t looked = 0;
    };

    AppIconService();
    AppIconService(std::shared_ptr<ProcessRunner> runner, ToolPaths tools,
                   std::filesystem::path temporaryFolder = {});
    virtual ~AppIconService() = default;

    // Virtual so that the icon store's tests can stand in for the device.
    virtual boost::asio::awaitable<std::optional<std::string>> icon(InstalledApp app, ManagedPlatform on,
                                                                    std::stop_token stop = {});
    Counts counts(const ManagedPlatform& on) const;
    void forget(const ManagedPlatform& on);

    static std::optional<std::string> simulatorIcon(const std::filesystem::path& bundle);

private:
    boost::asio::awaitable<std::optional<std::string>> androidIcon(std::string package, std::string serial,
                                                                   std::stop_token stop);
    boost::asio::awaitable<std::optional<std::string>> androidIconSteps(std::filesystem::path aapt2,
                                                                        std::string package,
                                                                        std::string serial,
                                                                        std::stop_token stop);

    std::shared_ptr<ProcessRunner> runner_;
    ToolPaths tools_;
    std::filesystem::path temporaryFolder_;
    mutable std::mutex mutex_;
    std::map<ManagedPlatform, std::map<std::string, std::optional<std::string>>> cache_;
};

} // namespace obrisk
