#pragma once

// The iOS and Android pair: started and stopped through the host, and one tool run on both of a
// client's pair devices at once (each half answered as the core answers any call). Confined to
// the control core's strand, like the core itself.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlPairs.h"
#include "DeviceControl/Core/ControlPoolHost.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "Runtime/Cancellation.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

namespace obrisk {

class ControlArgs;
class ControlClients;
class ControlGrants;
class ControlHolders;
class ControlLeases;
class ControlMeter;
class ControlPool;
class ControlTasks;
class ControlTransitions;

class ControlPairCalls {
public:
    // `calls` answers each half of a pair call; `tasks` keeps the core alive while both run.
    ControlPairCalls(ControlHost& host, ControlGrants& grants, ControlClients& clients,
                     ControlHolders& holders, const ControlTransitions& transitions, ControlPool& pool,
                     ControlLeases& leases, ControlCoreInterface& calls, const ControlTasks& tasks)
        : host_(host), grants_(grants), clients_(clients), holders_(holders), transitions_(transitions),
          pool_(pool), leases_(leases), calls_(calls), tasks_(tasks) { }
    ControlPairCalls(const ControlPairCalls&) = delete;
    ControlPairCalls& operator=(const ControlPairCalls&) = delete;

    boost::asio::awaitable<JSONValue> start(ControlClientID client, CallContext context);
    boost::asio::awaitable<JSONValue> stop(ControlClientID client, CallContext context);
    boost::asio::awaitable<ControlReply> call(ControlClientID client, const ControlArgs& args,
                                              ControlMeter& meter, CallContext context);
    // The client has gone: its pair is no longer its own.
    void forget(ControlClientID client) { pairs_.forget(client); }

private:
    boost::asio::awaitable<ControlPairTargets> findTargets(ControlClientID client, CallContext context);
    // Opens a pair member for the client as the pool does; its reply object ("deviceId", "name",
    // "profile", "note", "open" and, when the open failed, "error").
    boost::asio::awaitable<JSONValue> openMember(ControlClientID client, const ControlPairMember& member,
                                                 bool& opened, CallContext context);

    ControlHost& host_;
    ControlGrants& grants_;
    ControlClients& clients_;
    ControlHolders& holders_;
    const ControlTransitions& transitions_;
    ControlPool& pool_;
    ControlLeases& leases_;
    ControlCoreInterface& calls_;
    const ControlTasks& tasks_;
    ControlPairs pairs_;
};

} // namespace obrisk
