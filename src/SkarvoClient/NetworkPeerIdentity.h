#pragma once

// Who sent captured traffic, as the runtime inside the app announces itself in its hello. Every
// field is cleaned, bounded to 128 scalars and trimmed; a field the hello did not carry as text (or
// that cleans to nothing) is absent.

#include "Runtime/JSONValue.h"

#include <optional>
#include <string>

namespace obrisk {

struct NetworkPeerIdentity {
    std::optional<std::string> runtime;
    std::optional<std::string> appName;
    std::optional<std::string> bundleID;
    std::optional<std::string> platform;
    std::optional<std::string> version;
    std::optional<std::string> deviceModel;
    std::optional<bool> isSimulator;

    // From the payload of a hello frame whose role the frame reader has already checked. Never
    // fails: "app" that is missing or not an object reads as an empty one.
    static NetworkPeerIdentity fromHello(const JSONObject& payload);

    friend bool operator==(const NetworkPeerIdentity&, const NetworkPeerIdentity&) = default;
};

} // namespace obrisk
