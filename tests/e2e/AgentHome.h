#pragma once

// The private home of an app that agents use, with what the end-to-end tests read back from it.
//
//   AgentHome home;                                        // agents may use virtual devices
//   std::vector<std::string> environment = home.environment({{"OBRISK_ADB", adb}});
//   ASSERT_TRUE(eventually([&] { return PoolClaims::read(home.store()).empty(); }));

#include "AppHome.h"
#include "BoundedWait.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obrisk::testing {

// The app's home; `allowAgents` gives agents the use of virtual devices ahead of time, as a person
// does in the settings (nobody could be asked without a window).
struct AgentHome : AppHome {
    explicit AgentHome(bool allowAgents = true) {
        std::filesystem::create_directories(root / "config" / "Obrisk");
        std::ofstream(root / "config" / "Obrisk" / "settings.json")
            << (allowAgents ? R"({"agentsMayUseAllVirtualDevices": true})" : "{}");
        expectTheAppsCompanions();
    }

    // What the app runs from beside itself wherever it runs: the iPhone bridge at each refresh of its
    // devices, the network meter, and the testbed's developer folder for the simulators' tools. A
    // suite built without them would drive an app that fails to list its iPhones at every refresh, or
    // lists its simulators through no simctl at all.
    static void expectTheAppsCompanions() {
        const std::filesystem::path beside(OBRISK_BIN_DIR);
        for (const char* companion :
             {"obrisk-iphone-bridge", "netbytes", "../testbed/Developer/usr/bin/xcrun"}) {
            EXPECT_TRUE(std::filesystem::exists(beside / companion))
                << companion << " is not built beside the app: the suite does not depend on it";
        }
    }

    std::filesystem::path store() const { return root / "data" / "Obrisk" / "DeviceOwnership" / "v1.sqlite"; }
    std::filesystem::path socket() const { return root / "data" / "Obrisk" / "devices.sock"; }

    // No Android SDK (the home's): no emulator is found, and the debug bridge is the one `extra`
    // names as OBRISK_ADB (without it the Android side of the inventory is empty).
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
        std::map<std::string, std::string> values = AppHome::environment();
        for (const auto& [name, value] : extra) {
            values[name] = value;
        }
        std::vector<std::string> pairs;
        for (const auto& [name, value] : values) {
            pairs.push_back(name + "=" + value);
        }
        return pairs;
    }
};

// The width and height a PNG file's header gives; {0, 0} when it is no PNG.
inline std::pair<std::uint32_t, std::uint32_t> pngSize(const std::filesystem::path& file) {
    std::ifstream picture(file, std::ios::binary);
    std::string head(24, '\0');
    if (!picture.read(head.data(), 24) || head.substr(0, 8) != "\x89PNG\r\n\x1a\n") {
        return {0, 0};
    }
    auto bigEndian = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(head[at])) << 24) |
               (std::uint32_t(std::uint8_t(head[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(head[at + 2])) << 8) | std::uint32_t(std::uint8_t(head[at + 3]));
    };
    return {bigEndian(16), bigEndian(20)};
}

} // namespace obrisk::testing
