#pragma once

// device_lease: a request for any device of a platform (and profile or name) waits first in first
// out for the pool's admission slot, and then the pool's policy picks a running device, boots a
// stopped one, creates one, or keeps it waiting until its time is up. Confined to the control
// core's strand, like the core itself.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlPoolHost.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace obrisk {

class ControlArgs;
class ControlClients;
class ControlGrants;
class ControlHolders;
class ControlLeases;
class ControlPool;
class ControlTransitions;

class ControlPoolLeases {
public:
    ControlPoolLeases(ControlHost& host, ControlGrants& grants, const ControlClients& clients,
                      ControlHolders& holders, const ControlTransitions& transitions, ControlPool& pool,
                      ControlLeases& leases, Clock& clock)
        : host_(host), grants_(grants), clients_(clients), holders_(holders), transitions_(transitions),
          pool_(pool), leases_(leases), clock_(clock) { }
    ControlPoolLeases(const ControlPoolLeases&) = delete;
    ControlPoolLeases& operator=(const ControlPoolLeases&) = delete;

    // The opened device's reply, once the pool hands the client one.
    boost::asio::awaitable<JSONValue> lease(ControlClientID client, const ControlArgs& args,
                                            CallContext context);

private:
    struct Attempt {
        std::optional<DevicePoolDecision> lastDecision; // the last one logged
    };

    boost::asio::awaitable<JSONValue> whenFirst(ControlClientID client, DevicePoolRequest request,
                                                ControlPoolHost& pool, CallContext context);
    // One decision while the request is first and holds the slot; none: wait.
    boost::asio::awaitable<std::optional<JSONValue>> decide(ControlClientID client,
                                                            const DevicePoolRequest& request,
                                                            ControlPoolHost& pool, Attempt& attempt,
                                                            CallContext context);
    boost::asio::awaitable<JSONValue> bootAndOpen(ControlClientID client, ControlDevice device,
                                                  ControlPoolHost& pool, CallContext context);

    ControlHost& host_;
    ControlGrants& grants_;
    const ControlClients& clients_;
    ControlHolders& holders_;
    const ControlTransitions& transitions_;
    ControlPool& pool_;
    ControlLeases& leases_;
    Clock& clock_;
};

} // namespace obrisk
