#pragma once

// What a relay reports of its links: a link reached the hub, accepted or refused its peer, failed to
// reach the hub, or closed (once per link). Light header.

#include "Runtime/UUID.h"
#include "SkarvoClient/NetworkPeerIdentity.h"

#include <optional>
#include <string>

namespace obrisk {

struct RelayEvent {
    enum class Kind { opened, identified, closed, hubFailed, identityRefused };
    Kind kind = Kind::closed;
    UUID link; // opened, identified, closed
    std::optional<NetworkPeerIdentity> identity; // identified
    std::string text; // hubFailed: the connection's error; identityRefused: who was refused

    static RelayEvent opened(UUID link) { return {Kind::opened, link, std::nullopt, {}}; }
    static RelayEvent identified(UUID link, NetworkPeerIdentity identity) {
        return {Kind::identified, link, std::move(identity), {}};
    }
    static RelayEvent closed(UUID link) { return {Kind::closed, link, std::nullopt, {}}; }
    static RelayEvent hubFailed(std::string text) {
        return {Kind::hubFailed, {}, std::nullopt, std::move(text)};
    }
    static RelayEvent identityRefused(std::string text) {
        return {Kind::identityRefused, {}, std::nullopt, std::move(text)};
    }

    friend bool operator==(const RelayEvent&, const RelayEvent&) = default;
};

} // namespace obrisk
