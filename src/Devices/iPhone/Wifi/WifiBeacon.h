#pragma once

// One remote-pairing advert seen on the local network: its instance name, the TXT values that say
// whose it is ("identifier" and "authTag", as received) and where it was resolved to, the address
// a route to the phone starts from. Light header.

#include <cstdint>
#include <optional>
#include <string>

namespace obrisk {

struct WifiEndpoint {
    std::string address; // numeric, without a zone
    std::uint16_t port = 0;
    std::optional<std::string> interface; // the interface the advert came in on
    bool operator==(const WifiEndpoint&) const = default;
};

struct WifiBeacon {
    std::string service;
    std::string identifier;
    std::string authTag; // base64 of the 6-byte tag
    std::optional<WifiEndpoint> endpoint;
    bool operator==(const WifiBeacon&) const = default;
};

} // namespace obrisk
