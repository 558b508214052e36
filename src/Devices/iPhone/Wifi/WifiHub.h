#pragma once

// The app's one record of the iPhones paired for Wi-Fi and of which of them advertise on the local
// network now. It loads the pairing records from the secret store, browses remote-pairing adverts,
// and recognises a paired phone's advert by its tag (only the holder of the phone's identity key can
// tell). Lives on the main thread; the browser's results hop there.
//
//   hub.start();                                   // browse (once; later calls do nothing)
//   auto names = hub.reachablePhones();            // UDID -> name of the paired phones seen now
//   auto route = co_await hub.route(udid);         // a Wi-Fi route for the bridge, or none
//   co_await hub.pair(udid, name);                 // runs the bridge's pairing; throws WifiFailure
//                                                  // (also when the hub goes first: that stops it)
//   hub.askToForget(udid); hub.confirmForget();    // the guide's confirmation in between
//
// An advert is only a hint: the route it leads to is authenticated by the bridge with the pairing
// keys before anything is sent. Pairing output holds secrets and is never logged.

#include "Devices/Common/Tools.h"
#include "Devices/iPhone/Wifi/LinkPlan.h"
#include "Devices/iPhone/Wifi/PairedPhoneStore.h"
#include "Devices/iPhone/Wifi/WifiBeacon.h"
#include "Devices/iPhone/Wifi/WifiPhone.h"
#include "Platform/Discovery/AdvertBrowser.h"
#include "Runtime/Executors.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class MainExecutor;
class SecretStore;

class WifiHub {
public:
    static constexpr std::string_view serviceType = "_remotepairing._tcp";

    struct Options {
        // Where the bridge is; none fails pairing with bridgeMissing.
        std::function<std::optional<std::filesystem::path>()> bridge;
        std::chrono::milliseconds pairTimeout = std::chrono::seconds(100);
        std::chrono::milliseconds resolveTimeout = std::chrono::seconds(3);
    };

    // `io` runs route probes; `tools` runs the bridge (its clock times pairing).
    WifiHub(std::shared_ptr<SecretStore> secrets, std::unique_ptr<AdvertBrowser> browser, MainExecutor& main,
            Executor io, const Tools& tools, Options options);
    ~WifiHub();
    WifiHub(const WifiHub&) = delete;
    WifiHub& operator=(const WifiHub&) = delete;

    // The app's store: the desktop's Secret Service under "wireless-device-pairing".
    static std::shared_ptr<SecretStore> desktopSecrets();

    // The records, in the store's order.
    Observable<std::vector<PairedPhone>> phones;
    // The current advert of each paired phone whose tag matched, by UDID.
    Observable<std::map<std::string, WifiBeacon>> beacons;
    Observable<LocalNetworkState> permission{LocalNetworkState::unknown};
    // The record the person is asked to confirm forgetting.
    Observable<std::optional<PairedPhone>> forgetting;

    void start();
    bool isPaired(std::string_view udid) const;
    bool isReachable(std::string_view udid) const;
    // A new browse result: every usable advert, matched or not.
    void apply(std::vector<WifiBeacon> adverts);
    // An advert with both TXT keys; none otherwise.
    static std::optional<WifiBeacon> beacon(const ServiceAdvert& advert);
    // For each advert in order, the first record whose 16-byte key makes the advert's tag; a later
    // advert matching the same record replaces the earlier one.
    static std::map<std::string, WifiBeacon> match(const std::vector<WifiBeacon>& adverts,
                                                   const std::vector<PairedPhone>& records);

    // Starts browsing when anything is paired.
    std::map<std::string, std::string> reachablePhones();
    boost::asio::awaitable<std::optional<WifiRoute>> route(std::string udid);
    boost::asio::awaitable<void> pair(std::string udid, std::string name);

    void askToForget(std::string_view udid);
    void cancelForget();
    // Removes the record held for confirmation; false when the store refused (the record stays).
    bool confirmForget();

    const std::vector<WifiBeacon>& rawBeacons() const noexcept { return rawBeacons_; }

private:
    void reload();

    PairedPhoneStore store_;
    std::shared_ptr<SecretStore> secrets_;
    std::unique_ptr<AdvertBrowser> browser_;
    bool browsing_ = false;
    MainExecutor& main_;
    Executor io_;
    const Tools& tools_;
    Options options_;
    // One entry per service name, the latest advert of that name in its place.
    std::vector<WifiBeacon> rawBeacons_;
    // Browser results posted to the main thread land nowhere once the hub is gone, and a pairing
    // that ends after it fails without touching it.
    std::shared_ptr<WifiHub*> self_;
    // Stopped by the hub's end: the running bridges are ended the way a time-out ends them.
    std::stop_source pairings_;
};

} // namespace obrisk
