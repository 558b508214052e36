#pragma once

// What the control side needs from the app: the device list, opening a device for an agent, and
// booting, shutting down and erasing virtual devices. The app implements these interfaces; tests
// implement them with stand-ins. Every operation is a coroutine that may suspend and may throw
// (normally ControlError with a message for the agent); errors reach the agent unchanged.
//
// Refinements (ControlForgetHost here; the pool, pair and performance hosts elsewhere) inherit
// ControlHost virtually, so one app host can offer several; the core finds them with dynamic_cast.
// Implementations derive virtually too (`class AppHost : public virtual ControlHost, ...`).
// Operations take their arguments by value, as a coroutine must not hold on to its caller's objects.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Protocol/ControlDevice.h"
#include "DeviceControl/Protocol/ControlEmulatorProfile.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class DeviceController;

// An opened device. The core reads `controller` once, right after the open, and calls `release`
// at most once, possibly long after the agent stopped using the device.
class ControlLease {
public:
    virtual ~ControlLease() = default;

    // Answers without suspending.
    virtual std::shared_ptr<DeviceController> controller() const = 0;
    virtual boost::asio::awaitable<void> release() = 0;
};

class ControlHost {
public:
    virtual ~ControlHost() = default;

    // The current inventory; the core reads a fresh list for every lookup. `context` is the asking
    // call's (empty for the core's own passes): a host that waits before it can answer (the first
    // inventory of a starting app) stops waiting when it is cancelled.
    virtual boost::asio::awaitable<std::vector<ControlDevice>> devices(CallContext context) = 0;
    // Called once per lease, after the person's grant.
    virtual boost::asio::awaitable<std::shared_ptr<ControlLease>> open(ControlDevice device) = 0;
    // Plain boot; the core calls the boot operations, shutdown and erase for virtual devices only.
    virtual boost::asio::awaitable<void> boot(ControlDevice device) = 0;
    // By default: no profile or standard boots plainly and answers the device passed in; slim
    // and headless are unsupported.
    virtual boost::asio::awaitable<ControlDevice>
    bootWithProfile(ControlDevice device, std::optional<ControlEmulatorProfile> profile);
    // By default unsupported.
    virtual boost::asio::awaitable<ControlDevice> bootWithSnapshot(ControlDevice device,
                                                                   std::string snapshot);
    // By default unsupported.
    virtual boost::asio::awaitable<ControlManagedEmulatorLaunch>
    bootManaged(ControlDevice device, std::optional<std::string> snapshot);
    virtual boost::asio::awaitable<void> shutdown(ControlDevice device) = 0;
    virtual boost::asio::awaitable<void> erase(ControlDevice device) = 0;
};

// A host that can drop a device from its list.
class ControlForgetHost : public virtual ControlHost {
public:
    virtual boost::asio::awaitable<void> forget(ControlDevice device) = 0;
};

} // namespace obrisk
