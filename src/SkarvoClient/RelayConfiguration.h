#pragma once

// What a relay is set up with (SkarvoRelay) and each of its links checks a peer against (RelayLink).
// Light header: standard library and the capture product's ports.

#include "SkarvoClient/SkarvoPorts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace obrisk {

struct RelayConfiguration {
    std::uint16_t hubPort = SkarvoPorts::bridge;
    PortRange ports = SkarvoPorts::relays;
    // What the peer's hello must report; empty accepts anything.
    std::optional<std::string> expectedPlatform;
    std::optional<bool> expectsSimulator;
    // Whether traffic waits for a hello, and a hello must state what is expected of it.
    bool requiresMatchingIdentity = false;

    RelayConfiguration() = default;
    explicit RelayConfiguration(std::optional<std::string> platform)
        : expectedPlatform(std::move(platform)) { }
};

} // namespace obrisk
