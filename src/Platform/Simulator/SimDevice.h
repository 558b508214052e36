#pragma once

// One device of the simulator runtime, in types: what it says of itself, its screens, its legacy
// input client, and the methods the device layer calls on it.
//
//   if (device.offers(SimDeviceMethod::openURL)) {
//       SimCallResult opened = device.openURL("https://example.com");   // true, or a reason
//   }
//
// Runtimes differ in which methods their devices carry: each is asked for with offers() before it
// is called, and a method that is not offered is never called. Calls block until the runtime
// answers. Light header: standard library only.

#include "Platform/Simulator/SimInput.h"
#include "Platform/Simulator/SimScreen.h"
#include "Platform/Simulator/SimValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

enum class SimDeviceMethod {
    lookup,
    installedApps,
    applicationProperties,
    openURL,
    setLocation,
    setInterfaceStyle,
    setPrivacy,
    clearLocation,
    setDebugOption,
    accessibilitySnapshot,
    enableAccessibility,
};

// The legacy input route's client of one device.
class SimHIDClient {
public:
    virtual ~SimHIDClient() = default;

    // Hands one event to the simulator; nothing answers.
    virtual void send(const SimInput& input) = 0;
};

class SimDevice {
public:
    virtual ~SimDevice() = default;

    // What the device says of itself; nothing where it does not say, or says it in another kind.
    virtual std::optional<SimUUID> udid() const = 0;
    // The runtime's state number: 3 is booted, 1 shut down.
    virtual std::optional<std::int64_t> state() const = 0;
    // The device's data folder.
    virtual std::optional<std::string> dataPath() const = 0;
    // The device type's main screen scale.
    virtual std::optional<double> screenScale() const = 0;
    // The version text of the device's runtime ("18.2").
    virtual std::optional<std::string> runtimeVersion() const = 0;
    // The device's IO client; null when it has none.
    virtual std::shared_ptr<SimDeviceIO> io() const = 0;
    // A client of the legacy input route for this device; null when the runtime cannot make one.
    virtual std::shared_ptr<SimHIDClient> legacyHIDClient() = 0;

    // Whether this runtime's device carries the method.
    virtual bool offers(SimDeviceMethod method) const = 0;

    // The methods: each answers what the runtime gave back and, on a refusal, its reason.
    // The port of a service inside the simulator (a number, 0 or nothing when refused).
    virtual SimCallResult lookup(const std::string& service) = 0;
    // Bundle identifier -> property dictionary.
    virtual SimCallResult installedApps() = 0;
    // The app's property dictionary.
    virtual SimCallResult applicationProperties(const std::string& bundleID) = 0;
    // The four below and the two setters after them answer true on success.
    virtual SimCallResult openURL(const std::string& url) = 0;
    virtual SimCallResult setLocation(double latitude, double longitude) = 0;
    virtual SimCallResult setInterfaceStyle(std::int64_t style) = 0;
    virtual SimCallResult setPrivacy(const std::string& service, const std::string& bundleID,
                                     bool granted) = 0;
    virtual SimCallResult clearLocation() = 0;
    // Has no error slot: a refusal carries no reason.
    virtual SimCallResult setDebugOption(const std::string& option, bool enabled) = 0;
    // The element list of the app in front, or of the app with that process id:
    // {bundle, pid, elements}, nothing while accessibility is off or for an unknown process.
    virtual SimCallResult accessibilitySnapshot(std::optional<std::int32_t> pid) = 0;
    // Turns accessibility on in the device's apps.
    virtual SimCallResult enableAccessibility() = 0;
};

} // namespace obrisk
