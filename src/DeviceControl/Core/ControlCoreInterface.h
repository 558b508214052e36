#pragma once

// What the control socket asks of the control core: a client id for every accepted connection,
// every call of that client, and word when the client has gone. The control core implements it;
// tests put scripted cores in its place.

#include "DeviceControl/Protocol/ControlPeer.h"
#include "DeviceControl/Protocol/ControlReply.h"
#include "Runtime/Cancellation.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class ControlMeter;

// Client ids run from 1 upwards and are never reused while the core lives.
using ControlClientID = std::uint64_t;

class ControlCoreInterface {
public:
    virtual ~ControlCoreInterface() = default;

    // A fresh client id, registered with the label "An agent".
    virtual boost::asio::awaitable<ControlClientID> addClient() = 0;
    // The same for a client whose process is known from the socket's peer credentials; the core
    // shows it to the person beside the name the client gives itself.
    virtual boost::asio::awaitable<ControlClientID> addClient(std::optional<ControlPeer>) {
        return addClient();
    }

    // The client's connection has closed and every call it started has ended. Never fails.
    virtual boost::asio::awaitable<void> removeClient(ControlClientID client) = 0;

    // One call of a client. Returns the reply or throws the call's error (a Cancelled once the
    // context's stop token is triggered, which happens when the client disconnects). The meter
    // stays alive until the returned awaitable completes.
    virtual boost::asio::awaitable<ControlReply> handle(ControlClientID client, std::string method,
                                                        std::optional<JSONValue> params, ControlMeter& meter,
                                                        CallContext context) = 0;

    // What the reply to a call will hold beyond its JSON part (the pictures it answers with), foreseen
    // from the request as the connection hands the call over, before it runs: the connection counts
    // it against the client's cap until the reply is queued. Any thread, while calls run.
    virtual std::size_t foreseenReplyBytes(ControlClientID, std::string_view /*method*/,
                                           const std::optional<JSONValue>& /*params*/) const {
        return 0;
    }
};

} // namespace obrisk
