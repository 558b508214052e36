#pragma once

// Devices opened and closed for agents: the open (asking the person, taking the pool's admission
// slot for a boot), the teardown on close (drain, stop a recording, restore the device conditions,
// release), the lease kept after a teardown step fails, the linger that keeps a closed simulator
// or emulator warm for the agent that closed it, the person taking a device back, and Disconnect
// All. Confined to the control core's strand; linger timers run as tasks of the core.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlHolders.h"
#include "DeviceControl/Core/ControlLinger.h"
#include "DeviceControl/Session/ControlSessionInterface.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obrisk {

class ControlClients;
class ControlGrants;
class ControlHost;
class ControlLease;
class ControlPool;
class ControlTasks;
class ControlTransitions;

class ControlLeases {
public:
    using RetainedObserver = std::function<void(const std::string& device, const std::string& message)>;

    // A close lets the sessions' calls finish for up to `drainPatience`; a closed lease lingers for
    // `linger`; `sessions` makes the session of each opened device.
    ControlLeases(ControlHost& host, ControlGrants& grants, ControlClients& clients, ControlHolders& holders,
                  ControlTransitions& transitions, ControlPool& pool, const ControlTasks& tasks, Clock& clock,
                  Clock::Duration drainPatience, Clock::Duration linger, ControlSessionFactory sessions);
    ControlLeases(const ControlLeases&) = delete;
    ControlLeases& operator=(const ControlLeases&) = delete;

    // Opens the device for the client, or resumes its linger for the same owner while the person's
    // grant still covers the device (unasked: no prompt, no host). `poolAdmitted`:
    // the caller holds the pool's admission slot and has checked the boot.
    boost::asio::awaitable<JSONValue> open(ControlClientID client, std::string device, bool poolAdmitted,
                                           std::optional<std::string> owner, CallContext context);
    // Lets go of the device, or keeps it lingering when asked and allowed.
    boost::asio::awaitable<JSONValue> close(ControlClientID client, std::string device, bool linger);
    // Closes every device the client holds, without linger; a device that fails stays retained.
    boost::asio::awaitable<void> closeAllOf(ControlClientID client);
    // Ends the device's linger now; nothing when it is not lingering.
    boost::asio::awaitable<void> endLinger(std::string device);
    boost::asio::awaitable<void> endAllLingering();
    // The person takes a device back from the lease with that id; false when it is not that lease.
    boost::asio::awaitable<bool> takeBack(std::string device, std::string leaseID);

    // Nothing when one is already running, else the devices whose lease is still kept.
    boost::asio::awaitable<std::optional<std::vector<std::string>>> disconnectAll();
    boost::asio::awaitable<void> finishDisconnectAll();

    ControlLinger& linger() noexcept { return linger_; }
    void setRetainedObserver(RetainedObserver observer) { onRetained_ = std::move(observer); }

private:
    using Holder = ControlHolders::Holder;
    using Opening = ControlHolders::Opening;
    using Held = ControlHolders::Held;
    using Closing = ControlHolders::Closing;
    using Lingering = ControlHolders::Lingering;
    using Retained = ControlHolders::Retained;

    struct RetainedCleanup {
        ControlClientID client = 0;
        std::shared_ptr<ControlSessionInterface> session;
        std::shared_ptr<ControlLease> lease;
    };

    // Keeps the lease after a failed teardown and fails with the message.
    [[noreturn]] void retain(const std::string& device, ControlClientID client,
                             std::shared_ptr<ControlSessionInterface> session,
                             std::shared_ptr<ControlLease> lease, const std::string& detail);
    bool canLinger(const ControlSessionInterface& session) const;
    void startLinger(const std::string& device, std::string owner,
                     std::shared_ptr<ControlSessionInterface> session, std::shared_ptr<ControlLease> lease);
    boost::asio::awaitable<std::optional<JSONValue>> resumeLinger(ControlClientID client, std::string device,
                                                                  std::optional<std::string> owner);
    boost::asio::awaitable<void> lingerExpired(std::string device, std::uint64_t token);

    ControlHost& host_;
    ControlGrants& grants_;
    ControlClients& clients_;
    ControlHolders& holders_;
    ControlTransitions& transitions_;
    ControlPool& pool_;
    const ControlTasks& tasks_;
    Clock& clock_;
    Clock::Duration drainPatience_;
    ControlSessionFactory sessions_;
    ControlLinger linger_;
    std::map<std::string, RetainedCleanup, std::less<>> retainedCleanup_;
    std::set<std::string, std::less<>> devicesRequiringFreshGrant_;
    RetainedObserver onRetained_;
};

} // namespace obrisk
