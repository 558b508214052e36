#include "DeviceControl/Catalogue/ControlTools.h"
#include "DeviceControl/Core/ControlCore.h"
#include "DeviceControl/Protocol/ControlArgs.h"

// The pool and pair methods need hosts that offer those refinements. Until such a host exists they
// answer as the methods do on a host without them.

namespace obrisk {

boost::asio::awaitable<JSONValue> ControlCore::leaseFromPool(ControlClientID, const ControlArgs&) {
    if (disconnectingAll_) {
        throw ControlError::unavailable("Device connections are being disconnected.");
    }
    throw ControlError::unsupported("This host has no device pool.");
    co_return JSONValue{};
}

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

boost::asio::awaitable<void> ControlCore::poolCheckBoot(ControlDevice, ControlPoolHost&, std::string,
                                                        std::optional<std::string>) {
    // The pool's memory policy decides here once the pool is in place; until then every boot may start.
    co_return;
}

boost::asio::awaitable<JSONValue> ControlCore::poolMaintenance() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<JSONValue> {
        co_return co_await self->poolTick();
    };
    return run(body(this));
}

boost::asio::awaitable<bool> ControlCore::hasPoolCleanupWork() {
    auto body = [](ControlCore* self) -> boost::asio::awaitable<bool> {
        co_return self->pool_.policy().idleTimeout.has_value() && !self->pool_.booted().empty();
    };
    return run(body(this));
}

boost::asio::awaitable<void> ControlCore::queuePoolRequest(DevicePoolRequest request) {
    auto body = [](ControlCore* self, DevicePoolRequest request) -> boost::asio::awaitable<void> {
        self->pool_.queue(std::move(request));
        co_return;
    };
    return run(body(this, std::move(request)));
}

boost::asio::awaitable<JSONValue> ControlCore::poolTick() {
    co_return JSONValue(JSONObject{});
}

} // namespace obrisk
