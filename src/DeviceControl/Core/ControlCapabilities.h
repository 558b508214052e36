#pragma once

// Which tools a device answers, and for each tool it does not, the fixed reason it would give.
// The reasons come from the kind of device, what the host can do, the device's inventory record
// and, while the caller holds the device, its controller and what its session has learned.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "Runtime/JSONValue.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace obrisk {

namespace ControlCapabilities {

using Reasons = std::map<std::string, std::string, std::less<>>;

// Lifecycle tools reserved to a person on physical phones.
const std::set<std::string, std::less<>>& virtualOnly();
// Tools that stay supported even on a device with an unsupported reason.
const std::set<std::string, std::less<>>& keep();

// True exactly for a watch or foldable simulator: its lifecycle works without the adapter that
// drives the rest of the device.
bool allowsLifecycleWithoutAdapter(ControlDeviceKind kind, ControlDeviceFormFactor formFactor);

// {"kind", "formFactor", "source", "supported", "unsupported"}; `source` is "inventory" with an
// unsupported reason, "controller" when `declared` came from a live controller, else "kind".
JSONValue answer(ControlDeviceKind kind, const std::optional<Reasons>& declared, const Reasons& learned,
                 const Reasons& hostMissing, const std::optional<std::string>& unsupportedReason,
                 ControlDeviceFormFactor formFactor);

} // namespace ControlCapabilities

} // namespace obrisk
