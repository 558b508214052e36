#pragma once

// Value types of the central model's state.

#include "Devices/Contract/DeviceTarget.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

// The state of the device shown on the stage.
struct ConnectionPhase {
    enum class Kind : std::uint8_t {
        idle, // nothing shown or connecting
        connecting, // the selected device's session is starting
        live, // the selected device's picture is shown
        lost, // the shown device's stream ended; `text` is the reason
        failed, // the selected device could not be connected; `text` is the message
        unsupported, // the selected device cannot be controlled; `text` is why
    };

    Kind kind = Kind::idle;
    std::string text;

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
    // For a popped-out device whose stream ended: the message its window shows.
    std::map<std::string, std::string> lost;
    // The popped-out device whose window is the key window.
    std::optional<std::string> key;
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

// Why the last connection of a device failed, and whether an automatic reconnect may try again.
struct ConnectFailure {
    std::string message;
    bool retryable = true;
    bool operator==(const ConnectFailure&) const = default;
};

// The notice shown while a device's reservation is held because its last session did not close
// in a confirmed way.
struct LeaseNotice {
    std::string id;
    std::string text;
    bool operator==(const LeaseNotice&) const = default;
};

} // namespace obrisk
