#pragma once

// Measures the developer caches under the person's home folder and clears one on request: tool
// cache folders, older Gradle version caches, the AVD folders in <home>/.android/avd, the
// simulators the simulator tool lists as unavailable, and a restart of the adb server.
//
//   CachesService caches;
//   std::vector<CacheItem> items = co_await caches.scan();        // caches.skipped(): left out for safety
//   co_await caches.clear(items[0], ClearConfirmation::of(items[0]));
//
// A clear proves nothing changed since the scan (the same item, the confirmed size, the same
// folder within 10 % of its size) and holds the build gate while it runs. One scan or clear at a
// time: another call meanwhile fails with busy. Failures are DeviceManagementError, the runner's,
// the file system's and Cancelled.

#include "DeviceManagement/BuildSerialGate.h"
#include "DeviceManagement/CacheLocationGuard.h"
#include "DeviceManagement/CacheModels.h"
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
#include <vector>

namespace obrisk {

struct UnavailableSimulator {
    std::string name;
    std::string udid;
    bool isAvailable = false;
    bool operator==(const UnavailableSimulator&) const = default;
};

class CachesService {
public:
    struct Setup {
        std::shared_ptr<ProcessRunner> runner;
        std::filesystem::path home;
        ToolPaths tools;
        // The simulators' data folders, relative to home (a simulator's folder is <this>/<udid>).
        std::string simulatorDevices = "Library/Developer/CoreSimulator/Devices";
        std::filesystem::path mountInfo = "/proc/self/mountinfo";
        BuildSerialGate* gate = nullptr; // the shared gate when absent
    };

    // This process's home and tools; the testbed's simulator folder.
    CachesService();
    explicit CachesService(Setup setup);

    boost::asio::awaitable<std::vector<CacheItem>> scan(std::stop_token stop = {});
    boost::asio::awaitable<void> clear(CacheItem item, ClearConfirmation confirmation,
                                       std::stop_token stop = {});
    std::vector<std::string> skipped() const;

    // The unavailable simulators of "simctl list devices --json", by runtime then listing order.
    static std::vector<UnavailableSimulator> unavailableSimulators(std::string_view listing);

private:
    void addRecord(std::vector<CacheRecord>& records, std::string relative, std::string title,
                   bool allowsLink, CacheRisk risk, std::string cost, CacheRecord::Action action,
                   const std::stop_token& stop);
    void discoverGradleAndAVDs(std::vector<CacheRecord>& records, const std::stop_token& stop);
    boost::asio::awaitable<std::string> simulatorListing(std::stop_token stop);
    boost::asio::awaitable<void> clearRecord(CacheRecord record, std::stop_token stop);
    void finish();

    Setup setup_;
    CacheLocationGuard guard_;
    mutable std::mutex mutex_;
    std::map<std::string, CacheRecord> records_;
    std::vector<std::string> skipped_;
    bool working_ = false;
};

} // namespace obrisk
