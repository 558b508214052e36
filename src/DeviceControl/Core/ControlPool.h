#pragma once

// The device pool as the control core runs it: the admission slot that boots, lease attempts, pair
// starts and maintenance passes take in turn, the check of every boot against the pool's policy
// before it starts (so that two boots never count on the same free memory), the pool's view of the
// devices with the core's holds as leases, and the maintenance pass that shuts idle pool devices
// down. Confined to the core's strand; a pass put off while the slot was held runs as a task of the
// core once the slot is given back.

#include "DeviceControl/Core/ControlPoolAdmission.h"
#include "DeviceControl/Core/ControlPoolHost.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Log.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace obrisk {

class ControlHolders;
class ControlTasks;

class ControlPool {
public:
    ControlPool(DevicePoolPolicy policy, ControlHost& host, ControlHolders& holders,
                const ControlTasks& tasks, Clock& clock)
        : admission_(policy), host_(host), holders_(holders), tasks_(tasks), clock_(clock) { }
    ControlPool(const ControlPool&) = delete;
    ControlPool& operator=(const ControlPool&) = delete;

    ControlPoolAdmission& admission() noexcept { return admission_; }
    const ControlPoolAdmission& admission() const noexcept { return admission_; }
    // The host's pool, when it has one.
    ControlPoolHost* host() const noexcept { return dynamic_cast<ControlPoolHost*>(&host_); }

    // Gives the admission slot back; a maintenance pass asked for meanwhile starts now.
    void finishAdmission();
    // Fails unavailable, with the reason for the person, when the policy would not boot the
    // device now. The holds of `ignoringOwner` do not count against it.
    boost::asio::awaitable<void> checkBoot(ControlDevice device, ControlPoolHost& pool,
                                           std::string ignoringOwner, std::optional<std::string> profile,
                                           CallContext context);
    // The host's snapshot with the core's holds as leases and the idle bookkeeping applied; `context`
    // is the asking call's (empty for the core's own passes).
    boost::asio::awaitable<ControlPoolSnapshot>
    inventory(ControlPoolHost& pool, std::optional<ControlDevice> device, CallContext context = {});
    // One maintenance pass: {"shutdown": [ids], "errors": [...]}, or queued while the slot is held.
    boost::asio::awaitable<JSONValue> maintain();
    // The memory, the policy, the queued requests and every device as the pool sees them.
    boost::asio::awaitable<JSONValue> state();

    // The pool's time: the control clock since its epoch.
    std::chrono::nanoseconds now() const;
    static void log(const std::string& message, LogLevel level = LogLevel::info);
    // What the person or agent reads for a reason the policy gives.
    static std::string reasonText(DevicePoolReason reason);

private:
    boost::asio::awaitable<void> maintainQuietly();
    boost::asio::awaitable<void> shutdownIdle(ControlPoolHost& pool, JSONArray& shutdown, JSONArray& errors);

    ControlPoolAdmission admission_;
    ControlHost& host_;
    ControlHolders& holders_;
    const ControlTasks& tasks_;
    Clock& clock_;
};

} // namespace obrisk
