#pragma once

// One row of the device inventory and the facts derived from it.
//
//   DeviceTarget row = DeviceTarget::make("sim:" + udid, DeviceKind::simulator, udid, "iPhone 16",
//                                         "iOS 18.2", DeviceAvailability::ready());
//   row.unsupportedControlReason();   // why the app cannot show and control it, or nothing
//   row.formFactor();                 // phone, tablet, watch, ...
//   row.supportedHardwareButtons();   // the buttons the device window offers
//
// Rows are plain values: identified by `id`, equal when all fourteen fields are equal (so a
// change of link name is a change of the published inventory), free to copy between threads.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceManagement/AppleDeviceInventory.h"
#include "Devices/Contract/DeviceKind.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace obrisk {

// Whether a target can be opened now.
struct DeviceAvailability {
    enum class Kind : std::uint8_t {
        ready, // running; can be opened
        stopped, // exists but is not running
        blocked, // present but cannot be opened; `reason` says why and what to do (may hold a line break)
    };

    Kind kind = Kind::ready;
    std::string reason; // only for blocked

    static DeviceAvailability ready() { return {Kind::ready, {}}; }
    static DeviceAvailability stopped() { return {Kind::stopped, {}}; }
    static DeviceAvailability blocked(std::string reason) { return {Kind::blocked, std::move(reason)}; }

    bool isReady() const noexcept { return kind == Kind::ready; }
    bool isBlocked() const noexcept { return kind == Kind::blocked; }
    bool operator==(const DeviceAvailability&) const = default;
};

// The route through which the system's device tool reaches a real iPhone.
struct CoreDeviceRoute {
    std::string identifier;
    bool operator==(const CoreDeviceRoute&) const = default;
};

// The hardware buttons a backend can press, in this order.
enum class HardwareButton : std::uint8_t {
    home,
    lock,
    volumeUp,
    volumeDown,
    sideButton,
    crownUp,
    crownDown,
    back,
    recents // Android's overview of the running apps
};
using HardwareButtons = std::set<HardwareButton>;

struct DeviceTarget {
    std::string id; // kind prefix and the device's own identifier: "sim:<UDID>", "avd:<name>", ...
    DeviceKind kind = DeviceKind::simulator;
    std::string deviceID; // what the device tools take: UDID, debug-bridge serial, or a stopped AVD's name
    std::string name;
    std::string detail; // the row's second line
    DeviceAvailability availability;
    std::optional<std::string> linkName; // "USB", "Wi-Fi", ...
    bool hasListedRoute = false; // a real iPhone named by the iPhone link's own route list
    bool isIPad = false;
    bool hasReadyWifiRoute = false; // a real iPhone with a ready Wi-Fi route
    std::optional<CoreDeviceRoute> coreDeviceRoute;
    std::optional<AppleDeviceFamily> appleFamily;
    std::optional<std::string> simulatorDeviceType;
    std::optional<bool> deviceDeveloperMode; // a real iPhone's developer mode, when known

    static DeviceTarget make(std::string id, DeviceKind kind, std::string deviceID, std::string name,
                             std::string detail, DeviceAvailability availability) {
        DeviceTarget target;
        target.id = std::move(id);
        target.kind = kind;
        target.deviceID = std::move(deviceID);
        target.name = std::move(name);
        target.detail = std::move(detail);
        target.availability = std::move(availability);
        return target;
    }

    bool operator==(const DeviceTarget&) const = default;

    // The name a person reads: an emulator's is its AVD name, whose underscores read as spaces.
    std::string shownName() const;

    // Why the app cannot show and control this target, judged by its hardware family alone; a
    // blocked target gives its blocking text instead of the family message.
    std::optional<std::string> unsupportedControlReason() const;
    ControlDeviceFormFactor formFactor() const;
    HardwareButtons supportedHardwareButtons() const;
};

namespace DeviceTargetMessages {
inline constexpr std::string_view watch = "Obrisk has no Apple Watch screen and input adapter for a paired "
                                          "watch. Use an Apple Watch simulator or Xcode Device Hub.";
inline constexpr std::string_view television = "Obrisk has no Apple TV screen and input adapter.";
inline constexpr std::string_view duo =
    "Obrisk cannot yet bind iPhone Duo frames and input to its active display. Fold, unfold and screen "
    "control are unavailable. Use Xcode Device Hub.";
inline constexpr std::string_view unknownFamily =
    "Obrisk could not identify this Apple device's hardware family. Check its connection before opening it.";
} // namespace DeviceTargetMessages

} // namespace obrisk
