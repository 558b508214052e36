#pragma once

// Boot, shutdown and erase of a virtual device, and forgetting a device the host lists: calls that
// change a device outside any lease, each holding the device as being opened while the person is
// asked and the host works, so that no other call takes it meanwhile. Confined to the control
// core's strand, like the core itself.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "Runtime/Cancellation.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace obrisk {

class ControlClients;
class ControlGrants;
class ControlHolders;
class ControlHost;
class ControlLeases;
class ControlPool;
class ControlTransitions;

class ControlLifecycle {
public:
    ControlLifecycle(ControlHost& host, ControlGrants& grants, ControlClients& clients,
                     ControlHolders& holders, const ControlTransitions& transitions, ControlPool& pool,
                     ControlLeases& leases)
        : host_(host), grants_(grants), clients_(clients), holders_(holders), transitions_(transitions),
          pool_(pool), leases_(leases) { }
    ControlLifecycle(const ControlLifecycle&) = delete;
    ControlLifecycle& operator=(const ControlLifecycle&) = delete;

    // device_boot, device_shutdown or device_erase.
    boost::asio::awaitable<ControlReply> change(ControlClientID client, std::string method, ControlArgs args,
                                                CallContext context);
    // device_forget.
    boost::asio::awaitable<JSONValue> forget(ControlClientID client, const ControlArgs& args,
                                             CallContext context);

private:
    ControlHost& host_;
    ControlGrants& grants_;
    ControlClients& clients_;
    ControlHolders& holders_;
    const ControlTransitions& transitions_;
    ControlPool& pool_;
    ControlLeases& leases_;
};

} // namespace obrisk
