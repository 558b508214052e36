#pragma once

// The performance tools: every argument is checked against the action before any device is
// looked up, then the device is found (in an enrolled simulator set or the host's inventory), held
// to the action's kind and state rules, reserved while a changing action runs, and handed to the
// host. Confined to the control core's strand, like the core itself.

#include "DeviceControl/Core/ControlCoreInterface.h"
#include "DeviceControl/Core/ControlPoolHost.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace obrisk {

class ControlArgs;
class ControlClients;
class ControlGrants;
class ControlHolders;
class ControlLeases;
class ControlTransitions;

class ControlPerformanceCalls {
public:
    ControlPerformanceCalls(ControlHost& host, ControlGrants& grants, const ControlClients& clients,
                            ControlHolders& holders, const ControlTransitions& transitions,
                            ControlLeases& leases)
        : host_(host), grants_(grants), clients_(clients), holders_(holders), transitions_(transitions),
          leases_(leases) { }
    ControlPerformanceCalls(const ControlPerformanceCalls&) = delete;
    ControlPerformanceCalls& operator=(const ControlPerformanceCalls&) = delete;

    // perfprobe.
    boost::asio::awaitable<ControlReply> call(ControlClientID client, const ControlArgs& args,
                                              CallContext context);
    // perfprobe_fleet.
    boost::asio::awaitable<ControlReply> fleet(const ControlArgs& args, CallContext context);

private:
    boost::asio::awaitable<ControlReply> clone(ControlClientID client, ControlPerformanceHost& host,
                                               ControlDevice source, ControlDevice clone,
                                               ControlPerformanceAction action,
                                               std::optional<std::string> expect,
                                               std::optional<ControlSimulatorSet> scope, CallContext context);

    ControlHost& host_;
    ControlGrants& grants_;
    const ControlClients& clients_;
    ControlHolders& holders_;
    const ControlTransitions& transitions_;
    ControlLeases& leases_;
};

} // namespace obrisk
