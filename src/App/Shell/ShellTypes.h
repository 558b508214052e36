#pragma once

// The device facts the shell shows, in the app model's own shapes: inventory rows, the shown
// device's phase, the popped-out windows, a stale claim, a reconnect under way, the hardware
// buttons and the features views ask about. They stand in the shell's namespace so the shell builds
// and is tested on its own; each mirrors the model's type of the same name, which replaces it
// (by a using-declaration here) once the model's value types are shared.
//
//   shell::DeviceTarget row = shell::DeviceTarget::make("sim:1", shell::DeviceKind::simulator, "1",
//   "iPhone"); shell::ConnectionPhase phase = shell::ConnectionPhase::lost("Connection lost\nUSB cable
//   unplugged.");
//
// Light header.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace obrisk::shell {

enum class DeviceKind : std::uint8_t { iPhone, simulator, androidPhone, emulator };

inline bool isAndroid(DeviceKind kind) {
    return kind == DeviceKind::androidPhone || kind == DeviceKind::emulator;
}

struct DeviceAvailability {
    enum class Kind : std::uint8_t { ready, stopped, blocked };
    Kind kind = Kind::ready;
    std::string reason; // only for blocked

    static DeviceAvailability ready() { return {Kind::ready, {}}; }
    static DeviceAvailability stopped() { return {Kind::stopped, {}}; }
    static DeviceAvailability blocked(std::string reason) { return {Kind::blocked, std::move(reason)}; }
    bool isReady() const noexcept { return kind == Kind::ready; }
    bool operator==(const DeviceAvailability&) const = default;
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
    back
};
using HardwareButtons = std::set<HardwareButton>;

// One inventory row, as far as the shell reads it.
struct DeviceTarget {
    std::string id;
    DeviceKind kind = DeviceKind::simulator;
    std::string deviceID;
    std::string name;
    std::string detail;
    DeviceAvailability availability;
    std::optional<std::string> linkName;
    std::optional<std::string> simulatorDeviceType;
    // What the model derives from the row's hardware family.
    ControlDeviceFormFactor formFactorValue = ControlDeviceFormFactor::phone;
    HardwareButtons buttons;

    static DeviceTarget make(std::string id, DeviceKind kind, std::string deviceID, std::string name,
                             DeviceAvailability availability = DeviceAvailability::ready()) {
        DeviceTarget target;
        target.id = std::move(id);
        target.kind = kind;
        target.deviceID = std::move(deviceID);
        target.name = std::move(name);
        target.availability = std::move(availability);
        target.buttons =
            isAndroid(target.kind)
                ? HardwareButtons{HardwareButton::home, HardwareButton::back, HardwareButton::lock,
                                  HardwareButton::volumeUp, HardwareButton::volumeDown}
                : HardwareButtons{HardwareButton::home, HardwareButton::lock, HardwareButton::volumeUp,
                                  HardwareButton::volumeDown};
        return target;
    }

    ControlDeviceFormFactor formFactor() const { return formFactorValue; }
    HardwareButtons supportedHardwareButtons() const { return buttons; }
    bool operator==(const DeviceTarget&) const = default;
};

// The state of the device shown on the stage.
struct ConnectionPhase {
    enum class Kind : std::uint8_t { idle, connecting, live, lost, failed, unsupported };
    Kind kind = Kind::idle;
    std::string text; // the reason of lost, failed and unsupported

    static ConnectionPhase idle() { return {}; }
    static ConnectionPhase connecting() { return {Kind::connecting, {}}; }
    static ConnectionPhase live() { return {Kind::live, {}}; }
    static ConnectionPhase lost(std::string reason) { return {Kind::lost, std::move(reason)}; }
    static ConnectionPhase failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static ConnectionPhase unsupported(std::string reason) { return {Kind::unsupported, std::move(reason)}; }
    bool is(Kind other) const noexcept { return kind == other; }
    bool operator==(const ConnectionPhase&) const = default;
};

// The devices shown in windows of their own.
struct PoppedOut {
    std::set<std::string> ids;
    std::map<std::string, std::string>
        lost; // the message a popped-out device's window shows once its stream ended
    std::optional<std::string> key; // the popped-out device whose window is key
    bool operator==(const PoppedOut&) const = default;
};

// A reservation left by a stopped owner, shown for recovery.
struct StaleClaim {
    std::string resource;
    std::int32_t pid = 0;
    std::string owner;
    DeviceTarget target;
    bool operator==(const StaleClaim&) const = default;
};

// A reconnect under way, as far as the shell shows it.
struct SessionReconnect {
    std::string name;
    std::string reason;
    int attempts = 0;
    bool isAttempting = false;
    bool absent = false; // the device is missing from the inventory

    static constexpr int maximumAttempts = 4;
    // "<name>, try <n> of 4." while trying a present device, "Waiting for <name> to come back." otherwise.
    std::string detail() const {
        if (attempts != 0 && !absent) {
            return name + ", try " + std::to_string(attempts) + " of " + std::to_string(maximumAttempts) +
                   ".";
        }
        return "Waiting for " + name + " to come back.";
    }
    bool operator==(const SessionReconnect&) const = default;
};

// The features views and menus ask the shown device for.
enum class ControlFeature : std::uint8_t { orientation, recording, typing, inspector, openURL };

} // namespace obrisk::shell
