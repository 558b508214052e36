#include "DeviceManagement/AppleDeviceInventory.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/StrictJSON.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <array>

namespace obrisk {

namespace {

using text::nonEmptyPieces;

std::string_view lastDotPiece(std::string_view identifier) {
    auto parts = nonEmptyPieces(identifier, '.');
    return parts.empty() ? identifier : parts.back();
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string runtimeNameOf(std::string_view runtimeIdentifier, AppleDeviceFamily family) {
    auto parts = nonEmptyPieces(lastDotPiece(runtimeIdentifier), '-');
    std::string name =
        family == AppleDeviceFamily::iPad ? "iPadOS" : (parts.empty() ? "" : std::string(parts[0]));
    std::string version;
    for (std::size_t i = 1; i < parts.size() && allDigits(parts[i]); ++i) {
        if (!version.empty()) {
            version += ".";
        }
        version += parts[i];
    }
    return name + " " + version;
}

AppleDeviceFamily familyOfText(std::string_view text) {
    if (text == "iPhone19,4") {
        return AppleDeviceFamily::iPhoneDuo;
    }
    if (std::string_view(text).starts_with("iPhone")) {
        return AppleDeviceFamily::iPhone;
    }
    if (std::string_view(text).starts_with("iPad")) {
        return AppleDeviceFamily::iPad;
    }
    if (std::string_view(text).starts_with("Watch")) {
        return AppleDeviceFamily::watch;
    }
    if (std::string_view(text).starts_with("AppleTV")) {
        return AppleDeviceFamily::appleTV;
    }
    return AppleDeviceFamily::unknown;
}

constexpr std::string_view iosRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-";
constexpr std::string_view watchRuntime = "com.apple.CoreSimulator.SimRuntime.watchOS-";

} // namespace

std::string_view appleDeviceFamilyName(AppleDeviceFamily family) noexcept {
    switch (family) {
    case AppleDeviceFamily::iPhone:
        return "iPhone";
    case AppleDeviceFamily::iPad:
        return "iPad";
    case AppleDeviceFamily::watch:
        return "watch";
    case AppleDeviceFamily::appleTV:
        return "appleTV";
    case AppleDeviceFamily::iPhoneDuo:
        return "iPhoneDuo";
    case AppleDeviceFamily::unknown:
        return "unknown";
    }
    return "unknown";
}

std::optional<AppleDeviceFamily> appleDeviceFamilyFromName(std::string_view name) noexcept {
    for (auto family :
         {AppleDeviceFamily::iPhone, AppleDeviceFamily::iPad, AppleDeviceFamily::watch,
          AppleDeviceFamily::appleTV, AppleDeviceFamily::iPhoneDuo, AppleDeviceFamily::unknown}) {
        if (appleDeviceFamilyName(family) == name) {
            return family;
        }
    }
    return std::nullopt;
}

std::string_view operatingSystemName(AppleDeviceFamily family) noexcept {
    switch (family) {
    case AppleDeviceFamily::iPad:
        return "iPadOS";
    case AppleDeviceFamily::watch:
        return "watchOS";
    case AppleDeviceFamily::appleTV:
        return "tvOS";
    default:
        return "iOS";
    }
}

AppleDeviceFamily identifySimulatorFamily(const std::optional<std::string>& simulatorDeviceType) {
    if (!simulatorDeviceType) {
        return AppleDeviceFamily::unknown;
    }
    std::string_view piece = lastDotPiece(*simulatorDeviceType);
    if (piece == "iPhone-Duo" || piece == "V68") {
        return AppleDeviceFamily::iPhoneDuo;
    }
    if (std::string_view(piece).starts_with("iPhone-")) {
        return AppleDeviceFamily::iPhone;
    }
    if (std::string_view(piece).starts_with("iPad-")) {
        return AppleDeviceFamily::iPad;
    }
    if (std::string_view(piece).starts_with("Apple-Watch-")) {
        return AppleDeviceFamily::watch;
    }
    if (std::string_view(piece).starts_with("Apple-TV-")) {
        return AppleDeviceFamily::appleTV;
    }
    return AppleDeviceFamily::unknown;
}

AppleDeviceFamily identifyPhysicalFamily(const std::optional<std::string>& productType,
                                         const std::optional<std::string>& modelName) {
    if (productType) {
        return familyOfText(*productType);
    }
    if (!modelName) {
        return AppleDeviceFamily::unknown;
    }
    if (*modelName == "iPhone Duo") {
        return AppleDeviceFamily::iPhoneDuo;
    }
    if (std::string_view(*modelName).starts_with("Apple Watch")) {
        return AppleDeviceFamily::watch;
    }
    return familyOfText(*modelName);
}

std::vector<AppleSimulatorDevice> AppleSimulatorInventory::decode(std::string_view json) {
    std::vector<AppleSimulatorDevice> devices;
    try {
        auto document = strict::parse(json);
        const auto& runtimes = strict::requiredObject(document, "devices");
        for (const auto& [runtime, list] : *runtimes.asObject()) {
            if (!list.asArray()) {
                throw strict::ShapeError{"runtime is not a list"};
            }
            bool ios = std::string_view(runtime).starts_with(iosRuntime),
                 watch = std::string_view(runtime).starts_with(watchRuntime);
            for (const auto& entry : *list.asArray()) {
                // Every device is checked, also those of runtimes left out below.
                AppleSimulatorDevice device;
                device.udid = strict::requiredString(entry, "udid");
                device.name = strict::requiredString(entry, "name");
                device.state = strict::requiredString(entry, "state");
                auto available = strict::optionalBool(entry, "isAvailable");
                device.deviceTypeIdentifier = strict::optionalString(entry, "deviceTypeIdentifier");
                if (!(ios || watch) || available == false) {
                    continue;
                }
                device.runtimeIdentifier = runtime;
                device.family =
                    watch ? AppleDeviceFamily::watch : identifySimulatorFamily(device.deviceTypeIdentifier);
                device.runtimeName = runtimeNameOf(runtime, device.family);
                devices.push_back(std::move(device));
            }
        }
    } catch (const strict::ShapeError&) {
        throw DeviceManagementError::malformedOutput("simctl");
    }
    std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        return a.runtimeIdentifier != b.runtimeIdentifier ? a.runtimeIdentifier < b.runtimeIdentifier
                                                          : a.udid < b.udid;
    });
    return devices;
}

std::vector<ApplePhysicalDevice> ApplePhysicalInventory::decode(std::string_view json) {
    std::vector<ApplePhysicalDevice> devices;
    try {
        auto document = strict::parse(json);
        const auto& result = strict::requiredObject(document, "result");
        for (const auto& entry : strict::requiredArray(result, "devices")) {
            ApplePhysicalDevice device;
            device.identifier = strict::requiredString(entry, "identifier");
            const auto& properties = strict::requiredObject(entry, "properties");
            const auto* deviceProperties = strict::optionalObject(entry, "deviceProperties");
            auto developerModeFallback =
                deviceProperties ? strict::optionalString(*deviceProperties, "developerModeStatus")
                                 : std::nullopt;
            const auto& hardware = strict::requiredObject(properties, "hardware");
            const auto* software = strict::optionalObject(properties, "software");
            const auto* state = strict::optionalObject(properties, "state");
            const auto* connection = strict::optionalObject(properties, "connection");
            auto fidelity = strict::optionalString(hardware, "fidelity");
            auto reality = strict::optionalString(hardware, "reality");
            device.udid = strict::optionalString(hardware, "udid");
            device.modelName = strict::optionalString(hardware, "marketingName");
            device.productType = strict::optionalString(hardware, "productType");
            std::optional<std::string> developerMode;
            if (software) {
                if (const auto* version = strict::optionalObject(*software, "osVersionNumber")) {
                    device.osVersion = strict::requiredString(*version, "stringValue");
                }
                developerMode = strict::optionalString(*software, "developerModeStatus");
            }
            std::optional<std::string> stateName =
                state ? strict::optionalString(*state, "name") : std::nullopt;
            if (connection) {
                device.connectionState = strict::optionalString(*connection, "state");
                device.transportType = strict::optionalString(*connection, "transportType");
                device.pairingState = strict::optionalString(*connection, "pairingState");
                device.tunnelAddress = strict::optionalString(*connection, "tunnelIPAddressString");
            }
            device.developerModeStatus = developerMode ? developerMode : developerModeFallback;
            device.name =
                stateName.value_or(device.modelName.value_or(device.productType.value_or(device.identifier)));

            auto marker = fidelity ? fidelity : reality;
            if (marker != "physical") {
                continue;
            }
            if (device.productType) {
                auto family = device.family();
                if (family == AppleDeviceFamily::appleTV || family == AppleDeviceFamily::unknown) {
                    continue;
                }
            }
            devices.push_back(std::move(device));
        }
    } catch (const strict::ShapeError& error) {
        throw JSONDecodingError("The device list could not be read: " + error.what);
    }
    return devices;
}

} // namespace obrisk
