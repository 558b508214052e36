#pragma once

// The links between the host and its Android phones. A phone can be listed by the debug bridge on
// USB and on Wi-Fi at once; each transport is asked once for the serial the phone itself reports
// (cached per transport key), so one phone's transports are grouped under that serial. The route
// chosen for a serial is recorded in the route table, and from then on bridge command lines that
// name the serial are rewritten to it.
//
//   PhoneLinks links(AdbCommands::over(runAdb));
//   auto phones = co_await links.phones();
//   if (auto route = co_await links.choose("R58N123ABC", true)) { ... route->token, route->link ... }
//   co_await links.disconnectOurs("R58N123ABC");   // only the Wi-Fi links this process made
//
// Every bridge command goes through `AdbCommands`, so the class works from argument lists and text
// output. Operations may run from several coroutines at once: the serial cache and the route table
// each take a short lock of their own, never held while a command runs.

#include "DeviceManagement/AdbListing.h"
#include "DeviceManagement/AdbRoutes.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct AdbCommands {
    // Runs the bridge with the arguments and gives its standard output; throws when the run fails
    // (missing bridge, status other than 0, time-out).
    using Run = std::function<boost::asio::awaitable<std::string>(std::vector<std::string> arguments,
                                                                  Clock::Duration timeout)>;
    // The wireless-debugging services the bridge sees; nothing when the bridge cannot list services
    // at all (a bridge built without mDNS), which is not the same as seeing none. Never throws.
    using Services = std::function<boost::asio::awaitable<std::optional<std::vector<MdnsService>>>()>;

    Run run;
    Services services;

    static constexpr auto servicesTimeout = std::chrono::seconds(6);

    // The command set over one runner of the bridge: services are "mdns services".
    static AdbCommands over(Run run);
};

class PhoneLinks {
public:
    static constexpr auto listTimeout = std::chrono::seconds(10);
    static constexpr auto serialTimeout = std::chrono::seconds(4);
    static constexpr auto connectTimeout = std::chrono::seconds(10);
    static constexpr auto disconnectTimeout = std::chrono::seconds(5);
    static constexpr auto pairTimeout = std::chrono::seconds(20);

    static constexpr std::string_view pairingInputMessage =
        "Enter the pairing address and six-digit code shown on the phone.";

    explicit PhoneLinks(AdbCommands adb, AdbRoutes& routes = AdbRoutes::shared());
    virtual ~PhoneLinks() = default;
    PhoneLinks(const PhoneLinks&) = delete;
    PhoneLinks& operator=(const PhoneLinks&) = delete;

    // Picks the serial's transport (usable USB before usable Wi-Fi) and records it as the serial's
    // route; with `discover`, a phone without one is looked for among the wireless-debugging services
    // and connected. Nothing when no route was found. Never throws.
    boost::asio::awaitable<std::optional<AdbRoutes::Route>> choose(std::string serial, bool discover);
    // The phone's merged transports; throws when the device list cannot be read.
    boost::asio::awaitable<std::optional<PhoneTransports>> transports(std::string serial);
    // Every phone with its transports, emulators left out; throws when the device list cannot be read.
    virtual boost::asio::awaitable<std::vector<PhoneTransports>> phones();
    // The serial the phone behind a usable transport reports ("getprop ro.serialno"), cached per
    // transport key; nothing when it cannot be read or is no serial. Never throws.
    boost::asio::awaitable<std::optional<std::string>> verifiedSerial(AdbEntry entry);
    // Connects the first advertised service of the serial that turns out to be that phone.
    boost::asio::awaitable<std::optional<AdbRoutes::Route>> discoverWifi(std::string serial);
    // Disconnects every Wi-Fi link this process made for the serial. Never throws.
    boost::asio::awaitable<void> disconnectOurs(std::string serial);
    // Pairs a phone for wireless debugging; gives the bridge's trimmed answer. Throws BackendFailure
    // unavailable for malformed input (running nothing) or a refused pairing, and the runner's
    // failure as it is.
    boost::asio::awaitable<std::string> pair(std::string address, std::string code);

    // A dotted IPv4 address with a port: "192.168.1.20:37099".
    static bool isPairingAddress(std::string_view address);
    // Four characters or more, each a number of any script (the phone shows six digits; the bridge
    // has the last word on what it takes).
    static bool isPairingCode(std::string_view code);

private:
    boost::asio::awaitable<void> disconnect(const std::string& token);

    AdbCommands adb_;
    AdbRoutes& routes_;
    std::mutex serialsMutex_;
    std::map<std::string, std::string> serials_; // transport key -> verified serial
};

namespace TransportPolicy {
// What the person reads when a phone's link is gone for good.
std::string unavailableMessage(std::string_view name, bool usbSeen);
} // namespace TransportPolicy

} // namespace obrisk
