#pragma once

// Decoders of the Apple device lists the app's callers obtain: the simulator list
// ("xcrun simctl list devices available --json") and the physical-device list of the device
// control tool. Pure functions: they run nothing and keep nothing.
//
//   auto simulators = AppleSimulatorInventory::decode(output.standardOutput);  // malformedOutput "simctl"
//   auto phones = ApplePhysicalInventory::decode(output.standardOutput);       // JSONDecodingError

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

enum class AppleDeviceFamily { iPhone, iPad, watch, appleTV, iPhoneDuo, unknown };

std::string_view appleDeviceFamilyName(AppleDeviceFamily family) noexcept;
// Only the exact string values decode.
std::optional<AppleDeviceFamily> appleDeviceFamilyFromName(std::string_view name) noexcept;
std::string_view operatingSystemName(AppleDeviceFamily family) noexcept;

AppleDeviceFamily identifySimulatorFamily(const std::optional<std::string>& simulatorDeviceType);
AppleDeviceFamily identifyPhysicalFamily(const std::optional<std::string>& productType,
                                         const std::optional<std::string>& modelName);

struct AppleSimulatorDevice {
    std::string udid;
    std::string name;
    std::string state;
    std::string runtimeIdentifier;
    std::string runtimeName;
    std::optional<std::string> deviceTypeIdentifier;
    AppleDeviceFamily family = AppleDeviceFamily::unknown;

    bool operator==(const AppleSimulatorDevice&) const = default;
};

struct AppleSimulatorInventory {
    // iOS and watchOS simulators that are available, sorted by runtime and then UDID.
    static std::vector<AppleSimulatorDevice> decode(std::string_view json);
};

// The JSON reader's own failure: the document does not have the expected shape.
class JSONDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ApplePhysicalDevice {
    std::string identifier;
    std::optional<std::string> udid;
    std::string name;
    std::optional<std::string> modelName;
    std::optional<std::string> productType;
    std::optional<std::string> osVersion;
    std::optional<std::string> connectionState;
    std::optional<std::string> transportType;
    std::optional<std::string> pairingState;
    std::optional<std::string> tunnelAddress;
    std::optional<std::string> developerModeStatus;

    AppleDeviceFamily family() const { return identifyPhysicalFamily(productType, modelName); }
    bool operator==(const ApplePhysicalDevice&) const = default;
};

struct ApplePhysicalInventory {
    // Physical iPhones, iPads and watches in listing order.
    static std::vector<ApplePhysicalDevice> decode(std::string_view json);
};

} // namespace obrisk
