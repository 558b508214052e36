#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Protocol/ControlArgs.h"

// The pair methods need a host that offers pairs. Until such a host exists they answer as the
// methods do on a host without them.

namespace obrisk {

boost::asio::awaitable<JSONValue> ControlCore::pairStart(ControlClientID) {
    throw ControlError::unsupported("This host cannot start an iOS and Android pair.");
    co_return JSONValue{};
}

boost::asio::awaitable<JSONValue> ControlCore::pairStop(ControlClientID) {
    throw ControlError::unsupported("This host cannot stop an iOS and Android pair.");
    co_return JSONValue{};
}

boost::asio::awaitable<ControlReply> ControlCore::pairCall(ControlClientID client, const ControlArgs& args,
                                                           ControlMeter&, CallContext) {
    std::string method = args.string("method");
    if (!ControlTools::names().contains(method)) {
        throw ControlInvalid(method + " is not a tool.");
    }
    if (!pairs_.has(client)) {
        throw ControlError::unavailable(
            "device_pair_call needs exactly one open iOS device and one open Android "
            "device. Call device_pair_start, or device_open one of each.");
    }
    throw ControlError::unsupported("This host cannot start an iOS and Android pair.");
    co_return ControlReply{};
}

} // namespace obrisk
