#pragma once

// Refinements of the host for the device pool, device pairs and the performance tools. The
// control core finds them on its host at run time (dynamic_cast) and refuses their methods on a
// host without them. The pool, pair and performance code fills in their requirements.

#include "DeviceControl/Protocol/ControlHost.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace obrisk {

class ControlPoolHost : public virtual ControlHost {
public:
    // Creates a pooled device of the platform ("iOS", "android") and profile.
    virtual boost::asio::awaitable<ControlDevice> poolCreate(std::string platform, std::string profile) = 0;
    virtual boost::asio::awaitable<ControlDevice> poolBoot(ControlDevice device) = 0;
};

class ControlPairHost : public virtual ControlHost { };

class ControlPerformanceHost : public virtual ControlHost { };

// Pool memory reserve and idle time-out.
struct DevicePoolPolicy {
    std::uint64_t reserveBytes = 0;
    std::optional<std::chrono::nanoseconds> idleTimeout{};
};

// One queued device_lease request.
struct DevicePoolRequest {
    std::string id{};
    std::string owner{}; // the requesting client's id in decimal
    std::string platform{};
    std::optional<std::string> profile{};
    std::optional<std::string> name{};
    std::chrono::nanoseconds submittedAt{};
    std::chrono::nanoseconds timeout{};
};

// A client's open iOS and Android pair.
struct ControlPairTargets {
    std::string iOS{};
    std::string android{};
};

} // namespace obrisk
