#pragma once

// The host's current record of one device, as every call that names a device first reads it.

#include "DeviceControl/Protocol/ControlDevice.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace obrisk {

class ControlHost;

// Fails not found "No device <id>. device_list shows what's here." when the host lists no such device.
// `context` is the asking call's, handed to the host's listing.
boost::asio::awaitable<ControlDevice> lookupControlDevice(ControlHost& host, std::string device,
                                                          CallContext context);

} // namespace obrisk
