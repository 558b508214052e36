/*
 * Scans a new listing from the host for an exact id match and takes the first one.
 */
#include "DeviceControl/Core/ControlDeviceLookup.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlHost.h"

namespace obrisk {

boost::asio::awaitable<ControlDevice> lookupControlDevice(ControlHost& host, std::string device,
                                                          CallContext context) {
    auto devices = co_await host.devices(std::move(context));
    for (auto& candidate : devices) {
        if (candidate.id == device) {
            // The listing is local to this coroutine and no longer needed, so the record can be
            // moved out.
            co_return std::move(candidate);
        }
    }
    throw ControlError::notFound("No device " + controlEcho(device) + ". device_list shows what's here.");
}

} // namespace obrisk
