#pragma once

// What the app's control host asks of the app's iOS and Android pair when an agent starts, reads or
// stops it. The pair itself lives above the control host, so the host reaches it only through this.
//
//   host->setPairs(pairs);   // a weak hold: the pair goes before the control plane at quit
//
// Main executor only, like the model. Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceControl/Core/ControlPoolHost.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <stop_token>
#include <vector>

namespace obrisk {

class AgentPairs {
public:
    virtual ~AgentPairs() = default;
    // The devices a start would use, iOS first; never fails, save Cancelled once `stop` (the asking
    // agent's) is requested while it waits for the first inventory.
    virtual boost::asio::awaitable<std::vector<ControlDevice>> proposal(std::stop_token stop) = 0;
    // Starts the pair, refusing when the devices it would use now are not those `consented` names.
    virtual boost::asio::awaitable<ControlPairState> start(std::vector<ControlDevice> consented) = 0;
    // The running pair, none while it starts, stops or is down.
    virtual std::optional<ControlPairState> active() const = 0;
    virtual boost::asio::awaitable<void> stop() = 0;
};

} // namespace obrisk
