/*
 * Wraps each simulator device method in the same three steps: ask the device whether it offers the
 * method, make the call, then turn a result of the wrong kind into a ControlError. The rotation
 * message at the end builds on this: it gets its port through the guarded lookup, writes it into a
 * fixed byte layout and sends that through the platform. The wrappers keep no results, so each
 * call asks the device afresh.
 */
#include "Devices/Simulator/Link/SimDeviceCalls.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <chrono>

namespace obrisk {

namespace {

constexpr const char* simNoReason = "the simulator gave no reason";

// The outcome rule: a call that did not succeed fails with its prefix and the platform's reason.
void checkOutcome(bool succeeded, const SimCallResult& outcome, std::string_view prefix) {
    // The caller judges success from the result, so error text beside a good result is ignored.
    // With no error text the fallback fills in, as in "Opening the URL failed: the simulator gave
    // no reason."
    if (!succeeded) {
        throw ControlError::failed(std::string(prefix) + ": " + outcome.error.value_or(simNoReason) + ".");
    }
}

// A missing result, or one that is not a boolean, counts as a refusal just like false.
bool answeredTrue(const SimCallResult& outcome) {
    return outcome.result.asBool().value_or(false);
}

void putWord(std::array<std::uint8_t, SimPurple::bufferSize>& message, std::size_t offset,
             std::uint32_t word) {
    // Writes the lowest byte first whatever the host's byte order: 0x20032 at offset 24 becomes 32
    // 00 02 00. The caller must keep offset + 4 within the buffer, as nothing checks it here.
    for (std::size_t i = 0; i < 4; ++i) {
        message[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

// The runtime's own name of a method, for the person reading why a call is not there.
std::string simMethodName(SimDeviceMethod method) {
    switch (method) {
    case SimDeviceMethod::lookup:
        return "lookup:error:";
    case SimDeviceMethod::installedApps:
        return "installedAppsWithError:";
    case SimDeviceMethod::applicationProperties:
        return "propertiesOfApplication:error:";
    case SimDeviceMethod::openURL:
        return "openURL:error:";
    case SimDeviceMethod::setLocation:
        return "setLocationWithLatitude:andLongitude:error:";
    case SimDeviceMethod::setInterfaceStyle:
        return "setUIInterfaceStyle:error:";
    case SimDeviceMethod::setPrivacy:
        return "setPrivacyAccessForService:bundleID:granted:error:";
    case SimDeviceMethod::clearLocation:
        return "clearSimulatedLocationWithError:";
    case SimDeviceMethod::setDebugOption:
        return "setCADebugOption:enabled:";
    case SimDeviceMethod::accessibilitySnapshot:
        return "accessibilitySnapshotForPID:";
    case SimDeviceMethod::enableAccessibility:
        return "enableAccessibility";
    }
    return "this method";
}

} // namespace

// The gate for the calls below that may be missing from a runtime. Having no device at all is
// reported in the same way as a missing method. The returned reference stays valid while this
// object holds its share of the device.
SimDevice& SimDeviceCalls::offering(SimDeviceMethod method) const {
    if (!device_ || !device_->offers(method)) {
        throw ControlError::unsupported("This Xcode's simulator service has no " + simMethodName(method) +
                                        ".");
    }
    return *device_;
}

std::uint32_t SimDeviceCalls::lookup(const std::string& service) const {
    SimCallResult outcome = offering(SimDeviceMethod::lookup).lookup(service);
    // The integer is checked before narrowing, because a cast alone would turn 0x100000001 into
    // the plausible port 1. Missing, negative and too large values all become 0, which the next
    // check reports as a refusal.
    auto port = outcome.result.asInteger().value_or(0);
    std::uint32_t value = port > 0 && port <= 0xffffffff ? static_cast<std::uint32_t>(port) : 0;
    checkOutcome(value != 0, outcome, "No " + service);
    return value;
}

SimDeviceCalls::AppTable SimDeviceCalls::installedApps() const {
    SimCallResult outcome = offering(SimDeviceMethod::installedApps).installedApps();
    // The pointer looks into the outcome, so the outcome has to stay alive until the loop has
    // copied the entries.
    const auto* table = outcome.result.asDictionary();
    checkOutcome(table != nullptr, outcome, "Couldn't list apps");
    AppTable apps;
    for (const auto& [bundle, properties] : *table) {
        const auto* dictionary = properties.asDictionary();
        // One entry of the wrong shape empties the whole list instead of being skipped, so callers
        // get either all apps or none. Only a result that is no dictionary at all throws.
        if (!dictionary) {
            return {};
        }
        apps.emplace(bundle, *dictionary);
    }
    return apps;
}

SimValue::Dictionary SimDeviceCalls::properties(const std::string& bundleID) const {
    SimCallResult outcome = offering(SimDeviceMethod::applicationProperties).applicationProperties(bundleID);
    if (const auto* dictionary = outcome.result.asDictionary()) {
        return *dictionary;
    }
    // Any answer without a dictionary ends here, and the platform's own error text is not passed
    // on.
    throw ControlError::notFound(bundleID + " isn't installed.");
}

void SimDeviceCalls::open(const std::string& url) const {
    SimCallResult outcome = offering(SimDeviceMethod::openURL).openURL(url);
    checkOutcome(answeredTrue(outcome), outcome, "Opening the URL failed");
}

void SimDeviceCalls::setLocation(double latitude, double longitude) const {
    SimCallResult outcome = offering(SimDeviceMethod::setLocation).setLocation(latitude, longitude);
    checkOutcome(answeredTrue(outcome), outcome, "Setting the location failed");
}

void SimDeviceCalls::setInterfaceStyle(std::int64_t style) const {
    SimCallResult outcome = offering(SimDeviceMethod::setInterfaceStyle).setInterfaceStyle(style);
    checkOutcome(answeredTrue(outcome), outcome, "Setting the appearance failed");
}

void SimDeviceCalls::setPrivacy(const std::string& service, const std::string& app, bool granted) const {
    SimCallResult outcome = offering(SimDeviceMethod::setPrivacy).setPrivacy(service, app, granted);
    checkOutcome(answeredTrue(outcome), outcome, "Setting the permission failed");
}

void SimDeviceCalls::clearLocation() const {
    SimCallResult outcome = offering(SimDeviceMethod::clearLocation).clearLocation();
    checkOutcome(answeredTrue(outcome), outcome, "Clearing the location failed");
}

void SimDeviceCalls::setDebugOption(const std::string& option, bool enabled) const {
    SimCallResult outcome = offering(SimDeviceMethod::setDebugOption).setDebugOption(option, enabled);
    if (!answeredTrue(outcome)) {
        // This method has no error slot: whatever the platform put there is not a reason.
        throw ControlError::failed("Setting " + option + " failed: " + simNoReason + ".");
    }
}

// Does not go through the method check, so a null device or an unknown scale yields 3 here instead
// of an exception.
double SimDeviceCalls::screenScale() const {
    return device_ ? device_->screenScale().value_or(3) : 3;
}

// The buffer starts zeroed, so the words not written here are sent as 0. The port at offset 8 is
// left for the sender to fill, which keeps this function free of any device and its bytes the same
// for the same code.
std::array<std::uint8_t, SimPurple::bufferSize> SimPurple::orientationMessage(std::uint32_t code) {
    std::array<std::uint8_t, bufferSize> message{};
    putWord(message, 0, 19); // send right copied to the remote port, no local port
    putWord(message, 4, sendSize); // header size
    putWord(message, 20, 123); // message id
    putWord(message, 24, 0x20032); // event word
    putWord(message, 72, 4);
    putWord(message, 76, code);
    return message;
}

// The lookup runs first and throws when there is no port, so no message ever goes out with port 0.
void SimPurple::send(std::uint32_t code, const SimDeviceCalls& calls) {
    std::uint32_t port = calls.lookup(workspacePort);
    auto message = orientationMessage(code);
    putWord(message, 8, port);
    // Only the first 108 of the 112 bytes are sent, matching the size written at offset 4; the two
    // must change together. The time-out bounds the send itself, not the lookup before it.
    int result = calls.platform().sendPortMessage(std::span<const std::uint8_t>(message.data(), sendSize),
                                                  std::chrono::milliseconds(1000));
    // Zero is the only success; other codes are turned into text by the platform.
    if (result != 0) {
        throw ControlError::failed("Rotating failed: " + calls.platform().portErrorText(result) + ".");
    }
}

} // namespace obrisk
