#pragma once

// What the live-session paths need of their neighbours: the makers of each kind's backend, the
// emulator starter, the device-window presenter, the control core's Disconnect All, and the
// machine's wake. Each is replaced by its subsystem's own when that lands; the defaults stand in.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Emulator/EmulatorStarter.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Devices/iPhone/Wifi/LinkPlan.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// Makes each kind's backend, unstarted. An absent maker means the kind cannot be shown in this
// build; making such a backend fails with BackendFailure unavailable.
struct BackendMakers {
    std::function<std::shared_ptr<SimulatorScreenBackend>(std::string udid, bool isWatch)> simulator;
    // The view-only picture of a wired iPhone, without a controller.
    std::function<std::shared_ptr<DeviceBackend>(std::string name)> screenCapture;
    std::function<std::shared_ptr<DeviceBackend>(std::string udid, std::optional<WifiRoute> wifiRoute,
                                                 std::optional<CoreDeviceRoute> coreDeviceRoute)>
        iPhoneBridge;
    // The Wi-Fi route of a paired iPhone whose advert is seen; none otherwise. Never fails.
    std::function<boost::asio::awaitable<std::optional<WifiRoute>>(std::string udid)> wifiRoute;
    // The backend through the on-device agent (kind androidPhone or emulator).
    std::function<std::shared_ptr<AndroidConnectionReporting>(std::string serial, DeviceKind kind,
                                                              std::string name)>
        androidAgent;
    // The backend through the emulator's controller service; none when the emulator's endpoint
    // cannot be found or does not report a display. Never fails.
    std::function<boost::asio::awaitable<std::shared_ptr<AndroidConnectionReporting>>(
        std::string serial, std::optional<std::string> name)>
        emulator;
};

struct WindowPoint {
    double x = 0;
    double y = 0;
    bool operator==(const WindowPoint&) const = default;
};

struct WindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const WindowFrame&) const = default;
};

// The app shell's windows of popped-out devices, one per device.
class DeviceWindowPresenting {
public:
    virtual ~DeviceWindowPresenting() = default;
    // Creates the device's window showing the surface, or fronts the existing one.
    virtual void open(const std::string& id, std::shared_ptr<DeviceSurface> surface) = 0;
    // Un-minimizes the window and makes it the key window.
    virtual void show(const std::string& id) = 0;
    // Swaps the surface an open window shows.
    virtual void replace(const std::string& id, std::shared_ptr<DeviceSurface> surface) = 0;
    virtual void close(const std::string& id) = 0;
    virtual std::optional<WindowFrame> frame(const std::string& id) const = 0;
    virtual void move(const std::string& id, WindowPoint topLeft) = 0;
    virtual void placeBeside(const std::string& id, bool onlyIfUnmoved) = 0;
};

// The control core's side of Disconnect All.
class DisconnectAllParticipant {
public:
    virtual ~DisconnectAllParticipant() = default;
    // Ends or closes the agents' leases; the sorted ids of devices whose agent lease is still
    // retained, or none when a Disconnect All already runs in the core.
    virtual boost::asio::awaitable<std::optional<std::vector<std::string>>> beginDisconnectAll() = 0;
    virtual boost::asio::awaitable<void> finishDisconnectAll() = 0;
};

// Tells `onWake` (on the main executor) each time the machine wakes from sleep; the subscription
// ends the watch.
using WakeSource = std::function<Subscription(std::function<void()> onWake)>;

} // namespace obrisk
