#pragma once

// One iPhone or iPad row of the Wi-Fi pairing screens, identified by its UDID.

#include <cstdint>
#include <string>

namespace obrisk {

struct WifiPhone {
    std::string udid;
    std::string name;
    std::string detail; // the line under the name; empty when the device list has none
    bool cable = false; // the device list sees it over USB now
    bool isIPad = false;
    bool hasReadyWifiRoute = false;

    bool operator==(const WifiPhone&) const = default;
};

// Whether this app may find phones on the local network. Linux asks nobody: a running browser of
// adverts reads as allowed.
enum class LocalNetworkState : std::uint8_t { unknown, allowed, denied };

} // namespace obrisk
