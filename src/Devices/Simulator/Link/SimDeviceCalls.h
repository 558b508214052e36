#pragma once

// The simulator device's own methods, each behind one guarded call: the device is asked first
// whether this runtime offers the method (a missing one is `unsupported`, never a crash), and a
// refusal becomes a ControlError with a fixed wording.
//
//   SimDeviceCalls calls(device, platform);
//   std::uint32_t port = calls.lookup("PurpleWorkspacePort");   // 0 is a refusal
//   calls.open("https://example.com");
//   SimPurple::send(3, calls);                                  // rotate to landscape left
//
// Every call blocks until the platform answers and throws ControlError; never call one on the main
// executor. A SimDeviceCalls holds no state of its own: copies share the device object.

#include "Platform/Simulator/SimPlatform.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace obrisk {

class SimDeviceCalls {
public:
    using AppTable = std::map<std::string, SimValue::Dictionary>;

    SimDeviceCalls(std::shared_ptr<SimDevice> device, SimPlatform& platform)
        : device_(std::move(device)), platform_(&platform) { }

    const std::shared_ptr<SimDevice>& device() const noexcept { return device_; }
    SimPlatform& platform() const noexcept { return *platform_; }

    // The port of a service inside the simulator.
    std::uint32_t lookup(const std::string& service) const;
    // Bundle identifier -> property dictionary; a table of another shape is empty.
    AppTable installedApps() const;
    // Throws notFound "<bundle> isn't installed." when the app has no property dictionary.
    SimValue::Dictionary properties(const std::string& bundleID) const;
    void open(const std::string& url) const;
    void setLocation(double latitude, double longitude) const;
    void setInterfaceStyle(std::int64_t style) const;
    void setPrivacy(const std::string& service, const std::string& app, bool granted) const;
    void clearLocation() const;
    void setDebugOption(const std::string& option, bool enabled) const;
    // The main screen's scale; 3 when the device type does not say.
    double screenScale() const;

private:
    // The device, once it said it offers `method`.
    SimDevice& offering(SimDeviceMethod method) const;

    std::shared_ptr<SimDevice> device_;
    SimPlatform* platform_;
};

// The rotation message to the simulator's workspace port.
struct SimPurple {
    static constexpr std::size_t bufferSize = 112;
    static constexpr std::size_t sendSize = 108;
    static constexpr const char* workspacePort = "PurpleWorkspacePort";

    // The 112-byte message for an orientation code (1 portrait, 2 upside down, 3 landscape left,
    // 4 landscape right), remote port left 0.
    static std::array<std::uint8_t, bufferSize> orientationMessage(std::uint32_t code);
    // Looks the workspace port up and sends the message with a one-second send time-out.
    static void send(std::uint32_t code, const SimDeviceCalls& calls);
};

} // namespace obrisk
