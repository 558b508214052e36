#pragma once

// Reading which devices exist: simulators through the simulator tool, real iPhones through the
// iPhone link, running emulators, stopped virtual devices and Android phones through the debug
// bridge and the emulator program. Reads never fail: a failure becomes an issue text for the
// person, beside whatever rows the read could still vouch for. Reads keep no state and never
// touch the model; within one read every child program starts after the previous one ended.
//
//   DeviceInventoryRead reads(tools, phoneLinks, iPhones);
//   AppleRead apple = co_await reads.readApple(model.inventory().targets.get(), false);
//   AndroidRead android = co_await reads.readAndroid(false);
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/AppleDeviceInventory.h"
#include "DeviceManagement/PhoneLinks.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Devices/iPhone/Bridge/IPhoneRouteInventory.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class Tools;

// An Apple read: its rows in display order, the kinds it speaks for (publishing replaces the
// earlier rows of exactly these kinds, so a kind whose read failed keeps its rows) and one issue.
struct AppleRead {
    std::vector<DeviceTarget> rows;
    DeviceKinds kinds;
    std::optional<std::string> issue;
    bool operator==(const AppleRead&) const = default;
};

// An Android read: its rows and one issue. `listedDevices` marks a read whose device list was read:
// its rows hold the phones and running emulators even when the AVD list then failed.
struct AndroidRead {
    std::vector<DeviceTarget> rows;
    std::optional<std::string> issue;
    bool listedDevices = false;
    bool operator==(const AndroidRead&) const = default;
};

// One line of the debug bridge's device list ("emulator-5554 device product:x model:Pixel_9 ...").
struct AdbDeviceLine {
    std::string serial;
    std::string state;
    std::optional<std::string> model; // "model:" piece with "_" read as blanks
    bool operator==(const AdbDeviceLine&) const = default;

    // None for the bridge's own notices ("* daemon started") and lines of fewer than two words.
    static std::optional<AdbDeviceLine> parse(std::string_view line);
};

// The debug bridge's command set of the running app: the SDK's adb through the tool runner, with
// no environment additions.
AdbCommands liveAdbCommands(const Tools& tools);

// A route to a real iPhone that the iPhone link reports.
using IPhoneRoute = IPhoneRouteInventory::Route;

// Real iPhones: the paired phones reachable on the network, the link's routes, the device tool's
// list, and the rows built from them. The default is a machine without any: empty lists.
class IPhoneInventory {
public:
    using Names = std::map<std::string, std::string>;
    virtual ~IPhoneInventory() = default;
    // Called on the main executor.
    virtual Names reachablePhones() { return {}; }
    // The link's routes extended with the Wi-Fi-reachable paired phones; throws when the link fails.
    virtual boost::asio::awaitable<std::vector<IPhoneRoute>> routes(Names wireless);
    // Throws when the device tool fails or its list cannot be read.
    virtual boost::asio::awaitable<std::vector<ApplePhysicalDevice>> phones();
    // Whether the iPhone, asked through its device-tool route, confirms that nothing uses it.
    virtual boost::asio::awaitable<bool> confirmsIdle(std::string udid, std::string routeIdentifier);
    // The iPhone rows; kinds holds iPhone only when both lists are given; no issue.
    virtual AppleRead appleRead(const std::optional<std::vector<ApplePhysicalDevice>>& phones,
                                const std::optional<std::vector<IPhoneRoute>>& routes,
                                const std::vector<DeviceTarget>& previous, const Names& names);
};

namespace SimulatorInventoryParser {
// The simulator rows of the simulator tool's JSON list, sorted; throws when it is no such list.
std::vector<DeviceTarget> rows(std::string_view json);
DeviceTarget row(const AppleSimulatorDevice& simulator);
// Ready first; then iPhone, iPhone Duo, iPad, the rest, watches; then names in the Finder's order,
// where numbers compare by value (iPhone 9 before iPhone 16).
bool simulatorOrder(const DeviceTarget& a, const DeviceTarget& b);
} // namespace SimulatorInventoryParser

namespace VirtualEmulatorProbe {
// A running, ready emulator row; throws BackendFailure unavailable when the state is not exactly
// "device" or the AVD name is no valid AVD name.
DeviceTarget row(std::string_view serial, std::string_view state, std::string_view avdName);
} // namespace VirtualEmulatorProbe

// Row builders shared by the reads.
DeviceTarget runningEmulatorRow(const std::string& serial, const std::string& avdName, bool ready);
DeviceTarget stoppedEmulatorRow(const std::string& avdName);
DeviceTarget androidPhoneRow(const PhoneTransports& phone);

class DeviceInventoryRead {
public:
    // `emulatorDiscovery`: where running emulators announce themselves (the default folder when absent).
    DeviceInventoryRead(const Tools& tools, PhoneLinks& phoneLinks, IPhoneInventory& iPhones,
                        std::optional<std::filesystem::path> emulatorDiscovery = std::nullopt);

    // A requested `stop` ends the tools a read runs and the read itself at its next step, touching
    // nothing of this object after it (the model that owns it may be going); what such a read
    // returns is not to be published.
    boost::asio::awaitable<AppleRead> readSimulators(std::stop_token stop = {}) const;
    // Real iPhones (not in virtual-only mode) followed by the simulators.
    boost::asio::awaitable<AppleRead> readApple(std::vector<DeviceTarget> previous, bool virtualOnly,
                                                std::stop_token stop = {}) const;
    // Running emulators, phones (not in virtual-only mode) and stopped AVDs, in that order.
    boost::asio::awaitable<AndroidRead> readAndroid(bool virtualOnly, std::stop_token stop = {}) const;

private:
    boost::asio::awaitable<void> readStoppedAVDs(AndroidRead& read, const std::vector<std::string>& running,
                                                 std::stop_token stop) const;
    boost::asio::awaitable<std::string> avdName(const std::string& serial, std::stop_token stop) const;
    // The same into `*name`, for lookups that run side by side; the caller waits for them all.
    boost::asio::awaitable<void> avdNameInto(std::string serial, std::string* name,
                                             std::stop_token stop) const;

    const Tools& tools_;
    PhoneLinks& phoneLinks_;
    IPhoneInventory& iPhones_;
    std::filesystem::path emulatorDiscovery_;
    // The AVD name each listed emulator serial last answered with. An emulator that is shutting down
    // stays in adb's list for a moment after it stops answering; its remembered name keeps it on its
    // own row instead of a second row named by its serial beside the AVD's stopped one.
    mutable std::mutex namesMutex_;
    mutable std::map<std::string, std::string> avdNames_;
};

} // namespace obrisk
