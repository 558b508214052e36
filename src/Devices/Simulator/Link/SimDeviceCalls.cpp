#include "Devices/Simulator/Link/SimDeviceCalls.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <chrono>

namespace obrisk {

namespace {

constexpr const char* simNoReason = "the simulator gave no reason";

// The outcome rule: a call that did not succeed fails with its prefix and the platform's reason.
void checkOutcome(bool succeeded, const SimCallResult& outcome, std::string_view prefix) {
    if (!succeeded) {
        throw ControlError::failed(std::string(prefix) + ": " + outcome.error.value_or(simNoReason) + ".");
    }
}

bool answeredTrue(const SimCallResult& outcome) {
    return outcome.result.asBool().value_or(false);
}

void putWord(std::array<std::uint8_t, SimPurple::bufferSize>& message, std::size_t offset,
             std::uint32_t word) {
    for (std::size_t i = 0; i < 4; ++i) {
        message[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

} // namespace

SimCallResult SimDeviceCalls::guarded(std::string_view selector, const SimValue::List& arguments) const {
    if (!device_ || !device_->responds(selector) || !device_->implements(selector)) {
        throw ControlError::unsupported("This Xcode's simulator service has no " + std::string(selector) +
                                        ".");
    }
    return device_->call(selector, arguments);
}

std::uint32_t SimDeviceCalls::lookup(const std::string& service) const {
    SimCallResult outcome = guarded("lookup:error:", {SimValue(service)});
    auto port = outcome.result.asInteger().value_or(0);
    std::uint32_t value = port > 0 && port <= 0xffffffff ? static_cast<std::uint32_t>(port) : 0;
    checkOutcome(value != 0, outcome, "No " + service);
    return value;
}

SimDeviceCalls::AppTable SimDeviceCalls::installedApps() const {
    SimCallResult outcome = guarded("installedAppsWithError:", {});
    const auto* table = outcome.result.asDictionary();
    checkOutcome(table != nullptr, outcome, "Couldn't list apps");
    AppTable apps;
    for (const auto& [bundle, properties] : *table) {
        const auto* dictionary = properties.asDictionary();
        if (!dictionary) {
            return {};
        }
        apps.emplace(bundle, *dictionary);
    }
    return apps;
}

SimValue::Dictionary SimDeviceCalls::properties(const std::string& bundleID) const {
    SimCallResult outcome = guarded("propertiesOfApplication:error:", {SimValue(bundleID)});
    if (const auto* dictionary = outcome.result.asDictionary()) {
        return *dictionary;
    }
    throw ControlError::notFound(bundleID + " isn't installed.");
}

void SimDeviceCalls::open(const std::string& url) const {
    SimCallResult outcome = guarded("openURL:error:", {SimValue(url)});
    checkOutcome(answeredTrue(outcome), outcome, "Opening the URL failed");
}

void SimDeviceCalls::setLocation(double latitude, double longitude) const {
    SimCallResult outcome =
        guarded("setLocationWithLatitude:andLongitude:error:", {SimValue(latitude), SimValue(longitude)});
    checkOutcome(answeredTrue(outcome), outcome, "Setting the location failed");
}

void SimDeviceCalls::setInterfaceStyle(std::int64_t style) const {
    SimCallResult outcome = guarded("setUIInterfaceStyle:error:", {SimValue(style)});
    checkOutcome(answeredTrue(outcome), outcome, "Setting the appearance failed");
}

void SimDeviceCalls::setPrivacy(const std::string& service, const std::string& app, bool granted) const {
    SimCallResult outcome = guarded("setPrivacyAccessForService:bundleID:granted:error:",
                                    {SimValue(service), SimValue(app), SimValue(granted)});
    checkOutcome(answeredTrue(outcome), outcome, "Setting the permission failed");
}

void SimDeviceCalls::clearLocation() const {
    SimCallResult outcome = guarded("clearSimulatedLocationWithError:", {});
    checkOutcome(answeredTrue(outcome), outcome, "Clearing the location failed");
}

void SimDeviceCalls::setDebugOption(const std::string& option, bool enabled) const {
    SimCallResult outcome = guarded("setCADebugOption:enabled:", {SimValue(option), SimValue(enabled)});
    if (!answeredTrue(outcome)) {
        // This method has no error slot: whatever the platform put there is not a reason.
        throw ControlError::failed("Setting " + option + " failed: " + simNoReason + ".");
    }
}

double SimDeviceCalls::screenScale() const {
    if (!device_) {
        return 3;
    }
    auto type = simValue(*device_, "deviceType").asObject();
    if (!type) {
        return 3;
    }
    auto scale = simValue(*type, "mainScreenScale");
    if (scale.kind() != SimValue::Kind::integer && scale.kind() != SimValue::Kind::real) {
        return 3;
    }
    return scale.asNumber().value_or(3);
}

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

void SimPurple::send(std::uint32_t code, const SimDeviceCalls& calls) {
    std::uint32_t port = calls.lookup(workspacePort);
    auto message = orientationMessage(code);
    putWord(message, 8, port);
    int result = calls.platform().sendPortMessage(std::span<const std::uint8_t>(message.data(), sendSize),
                                                  std::chrono::milliseconds(1000));
    if (result != 0) {
        throw ControlError::failed("Rotating failed: " + calls.platform().portErrorText(result) + ".");
    }
}

} // namespace obrisk
