#pragma once

// The real-iPhone rows of the device list, from the bridge's route list, the paired phones seen on
// Wi-Fi, the device tool's list of phones and the rows of the previous read. Pure functions; the
// reads that feed them run the bridge and the device tool elsewhere.

#include "DeviceManagement/AppleDeviceInventory.h"
#include "Devices/Contract/DeviceTarget.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// The rows of one read and the kinds it covers completely.
struct IPhoneRows {
    std::vector<DeviceTarget> rows;
    std::set<DeviceKind> kinds;
};

namespace IPhoneRouteInventory {

using Names = std::map<std::string, std::string>;

// One route of the bridge to a phone.
struct Route {
    std::string udid;
    std::string link; // "usb" or "network"
    bool ready = false;
    std::optional<std::string> productType;
    bool operator==(const Route&) const = default;
};
using Routes = std::vector<Route>;

// The bridge beside the app's own executable; none when that cannot be found.
std::optional<std::filesystem::path> bridgeURL();

// The bridge's "--list" output; throws JSONDecodingError when it is not an array of routes.
Routes decode(std::string_view json);
// The routes with a ready Wi-Fi route added for each wireless phone that has none, by UDID.
Routes adding(const Names& wireless, Routes routes);

std::optional<AppleDeviceFamily> routeFamily(const Routes& routes, std::string_view udid);
AppleDeviceFamily resolvedFamily(std::optional<AppleDeviceFamily> current,
                                 std::optional<AppleDeviceFamily> route,
                                 std::optional<AppleDeviceFamily> previous);
DeviceAvailability availability(const Routes& routes, std::string_view udid, std::string_view name);
std::optional<std::string> bestLink(const Routes& routes, std::string_view udid);
bool hasReadyWifi(const Routes& routes, std::string_view udid);
std::string offNetworkReason(std::string_view name);

// The phone's own reason it cannot be controlled (a watch not ready for development), if any.
std::optional<std::string> controlPrerequisiteReason(const ApplePhysicalDevice& phone);
bool isOffNetwork(const ApplePhysicalDevice& phone);
// The route through the device tool over the network, when every condition for one holds.
std::optional<CoreDeviceRoute> networkRoute(const ApplePhysicalDevice& phone);
bool hasActiveNetworkRoute(const ApplePhysicalDevice& phone);

IPhoneRows appleRead(const std::optional<std::vector<ApplePhysicalDevice>>& phones,
                     const std::optional<Routes>& routes, const std::vector<DeviceTarget>& previous,
                     const Names& names);

} // namespace IPhoneRouteInventory

namespace IPhoneIdleCheck {
// The bridge's "--native-status" output: true only when its last JSON line confirms idle.
bool isIdle(std::string_view output);
} // namespace IPhoneIdleCheck

} // namespace obrisk
