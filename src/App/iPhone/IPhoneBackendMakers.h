#pragma once

// The app model's way to real iPhones: their rows, read from the bridge's route list and the
// device tool's list of phones, and the maker of the bridge's backend that shows one.
//
//   DevicesModelServices services;
//   installIPhoneBackends(services, {.main = &main});
//   // services.iPhones reads the rows; services.backends.iPhoneBridge shows a phone
//
// The bridge is the one beside the app's executable unless the options name another. Main thread
// only, as the model that calls them.

#include "AgentWire/AgentWire.h"
#include "App/Model/DeviceInventoryRead.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Devices/iPhone/Stream/ScreenCaptureSource.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace obrisk {

class InputGate;
class Clock;
class MainExecutor;
class Tools;
class WifiHub;
struct DevicesModelServices;

// The view a device window shows for a bridged iPhone: it draws the backend's pictures and turns
// the person's pointer and keys into agent-wire messages for `send`. Main thread only.
class IPhoneStreamView : public DeviceSurface {
public:
    // Called once, right after the backend is made: where the pictures come from, where the
    // person's input goes, and the gate the person's touches report to.
    virtual void attach(std::shared_ptr<FrameFeed> feed, std::function<void(AgentWire::Bytes)> send,
                        std::shared_ptr<InputGate> gate) = 0;
    // The bridge announced a new stream (true) or a fresh picture of it shows (false): touches
    // and scrolls under way are lifted, and the picture is dimmed while it reconnects.
    virtual void setReconnecting(bool reconnecting) { (void)reconnecting; }
};

// How long the bridge may take to list its phones, and the device tool its devices (the tool's own
// time-out of 10 s lies inside).
struct IPhoneListingLimits {
    std::chrono::nanoseconds bridgeListing = std::chrono::seconds(5);
    std::chrono::nanoseconds deviceListing = std::chrono::seconds(15);
};

// The real iPhones of this machine, as the bridge and the device tool see them.
class LiveIPhoneInventory final : public IPhoneInventory {
public:
    static constexpr std::string_view missingBridgeText = "The iPhone bridge is missing.";

    using Limits = IPhoneListingLimits;

    // `bridge`: none when the app's own executable cannot be found (the route read then fails).
    // `wifi`: the hub whose paired phones seen on the network join the rows; none lists USB only.
    LiveIPhoneInventory(const Tools& tools, std::optional<std::filesystem::path> bridge,
                        WifiHub* wifi = nullptr, Limits limits = {});

    // The paired phones advertising on the local network now (browsing starts once one is paired).
    Names reachablePhones() override;
    // The bridge's "--list", with a ready Wi-Fi route for each wireless phone without one.
    boost::asio::awaitable<std::vector<IPhoneRoute>> routes(Names wireless) override;
    // The device tool's "list devices" of physical phones.
    boost::asio::awaitable<std::vector<ApplePhysicalDevice>> phones() override;
    boost::asio::awaitable<bool> confirmsIdle(std::string udid, std::string routeIdentifier) override;
    AppleRead appleRead(const std::optional<std::vector<ApplePhysicalDevice>>& phones,
                        const std::optional<std::vector<IPhoneRoute>>& routes,
                        const std::vector<DeviceTarget>& previous, const Names& names) override;

private:
    const Tools& tools_;
    std::optional<std::filesystem::path> bridge_;
    WifiHub* wifi_;
    Limits limits_;
};

struct IPhoneBackendOptions {
    MainExecutor* main = nullptr;
    // Tools::shared() when absent.
    const Tools* tools = nullptr;
    // The bridge; the one beside the app's executable when absent.
    std::optional<std::filesystem::path> bridge;
    // The time of the backends' limits; Clock::live() when absent.
    Clock* clock = nullptr;
    // The longest the bridge's stream may take for its first frame; the backend's own limit when
    // absent.
    std::optional<std::chrono::nanoseconds> firstFrameLimit;
    // The inventory's listing limits.
    LiveIPhoneInventory::Limits listingLimits;
    // The view a window shows; none without windows (the backend then keeps a plain surface).
    std::function<std::shared_ptr<IPhoneStreamView>()> view;
    // The host's capture devices, for phones whose Developer Mode is off; none where the host has
    // no such facility (Linux), and such a phone then cannot be shown.
    std::shared_ptr<ScreenCaptureSource> captureSource;
    // The Wi-Fi hub, living as long as the model; none lists phones on USB only.
    WifiHub* wifi = nullptr;
    // Asks the person for an agent's device_request_person; none refuses it.
    std::function<boost::asio::awaitable<JSONValue>(JSONObject, std::stop_token)> requestPerson;
};

// Sets `services.iPhones` (when empty), the maker of the bridge's backend and, with a capture
// source, the maker of the view-only backend.
void installIPhoneBackends(DevicesModelServices& services, IPhoneBackendOptions options);

} // namespace obrisk
